/*
 * Walks the arguments once; each is checked for being present before its text is compared.
 */
#include "lib/command_line.h"

namespace velmor {

HiddenScan scan_for_hidden(const std::vector<PlatformArgument>& arguments) {
    for (const auto& argument : arguments) {
        if (!argument) return HiddenScan::InvalidArgument;
        if (*argument == "--hidden") return HiddenScan::Hidden;
    }
    return HiddenScan::NotHidden;
}

}  // namespace velmor
