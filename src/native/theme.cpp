#include "native/theme.h"

#include "platform/text.h"

namespace velmor {

WindowTheme parse_theme_mode(std::string_view mode) {
    if (mode == "light") return WindowTheme::Light;
    if (mode == "dark") return WindowTheme::Dark;
    return WindowTheme::FollowSystem;
}

SavedThemeChoice read_saved_theme(std::string_view file_bytes) {
    if (!is_valid_utf8(file_bytes)) file_bytes = {};
    const std::string_view content = trim_unicode_whitespace(file_bytes);
    const auto colon = content.find(':');
    if (colon == std::string_view::npos) return {WindowTheme::FollowSystem, std::nullopt};
    SavedThemeChoice choice;
    choice.theme = parse_theme_mode(content.substr(0, colon));
    const std::string_view scheme = content.substr(colon + 1);
    if (scheme == "light") choice.background = LIGHT_BACKGROUND;
    else if (scheme == "dark") choice.background = DARK_BACKGROUND;
    return choice;
}

std::string saved_theme_text(std::string_view mode, bool dark) {
    const char* word = "system";
    switch (parse_theme_mode(mode)) {
        case WindowTheme::Light: word = "light"; break;
        case WindowTheme::Dark: word = "dark"; break;
        case WindowTheme::FollowSystem: break;
    }
    return std::string(word) + (dark ? ":dark" : ":light");
}

}  // namespace velmor
