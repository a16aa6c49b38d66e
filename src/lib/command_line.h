#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace velmor {

// One process argument as the platform hands it: its text, or nothing when it is not valid Unicode.
using PlatformArgument = platform::Argument;

enum class HiddenScan {
    Hidden,           // "--hidden" was found
    NotHidden,        // every argument was read and none is "--hidden"
    InvalidArgument,  // the scan reached an argument that is not valid Unicode: fatal
};

// Scans the arguments in order (the program path first) for one that is exactly "--hidden".
// The scan stops at the first match, so an invalid argument after it is never examined.
HiddenScan scan_for_hidden(const std::vector<PlatformArgument>& arguments);

}  // namespace velmor
