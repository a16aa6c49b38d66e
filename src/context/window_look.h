#pragma once
// How a window looks before its page paints: its theme and its background colour. The context's
// window entries carry them; the framework's windows and the page commands apply them.
#include <cstdint>

#include "platform/platform.h"

namespace velmor {

using WindowTheme = platform::WindowTheme;

struct Rgba {
    std::uint8_t r, g, b, a;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

}  // namespace velmor
