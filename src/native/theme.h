#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "context/window_look.h"

namespace velmor {

inline constexpr Rgba LIGHT_BACKGROUND{255, 255, 255, 255};
inline constexpr Rgba DARK_BACKGROUND{10, 10, 10, 255};

// "light" and "dark" (exactly) pick that theme; any other text follows the system.
WindowTheme parse_theme_mode(std::string_view mode);

// What the window starts with, read from the saved `theme` file.
struct SavedThemeChoice {
    WindowTheme theme = WindowTheme::FollowSystem;
    std::optional<Rgba> background;  // none: keep the window entry's own colour
    friend bool operator==(const SavedThemeChoice&, const SavedThemeChoice&) = default;
};

// Interprets the bytes of the `theme` file; bytes that are not valid UTF-8 count as an empty file.
SavedThemeChoice read_saved_theme(std::string_view file_bytes);

// The `theme` file's content for a set_theme call: "<mode word>:<light|dark>", nothing else.
std::string saved_theme_text(std::string_view mode, bool dark);

}  // namespace velmor
