#include <gtest/gtest.h>

#include "native/theme.h"

using namespace velmor;

struct SavedThemeCase {
    const char* name;
    std::string file;
    SavedThemeChoice expected;
};

class SavedThemeTest : public testing::TestWithParam<SavedThemeCase> {};

TEST_P(SavedThemeTest, ReadsModeAndColour) { EXPECT_EQ(read_saved_theme(GetParam().file), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, SavedThemeTest,
    testing::Values(
        SavedThemeCase{"dark_dark", "dark:dark", {WindowTheme::Dark, DARK_BACKGROUND}},
        SavedThemeCase{"system_dark", "system:dark", {WindowTheme::FollowSystem, DARK_BACKGROUND}},
        SavedThemeCase{"light_padded", "  light:light\r\n", {WindowTheme::Light, LIGHT_BACKGROUND}},
        SavedThemeCase{"only_a_word", "dark", {WindowTheme::FollowSystem, std::nullopt}},
        SavedThemeCase{"spaces_around_colon", "dark : dark", {WindowTheme::FollowSystem, std::nullopt}},
        SavedThemeCase{"capitals", "Dark:Dark", {WindowTheme::FollowSystem, std::nullopt}},
        SavedThemeCase{"second_colon", "dark:dark:x", {WindowTheme::Dark, std::nullopt}},
        SavedThemeCase{"empty", "", {WindowTheme::FollowSystem, std::nullopt}},
        SavedThemeCase{"unicode_spaces", "\u00A0\u3000light:dark\u2028", {WindowTheme::Light, DARK_BACKGROUND}},
        SavedThemeCase{"not_utf8", "dark:dark\xFF", {WindowTheme::FollowSystem, std::nullopt}},
        SavedThemeCase{"overlong_utf8", "\xC0\xA0" "dark:dark", {WindowTheme::FollowSystem, std::nullopt}},
        SavedThemeCase{"unknown_scheme", "light:blue", {WindowTheme::Light, std::nullopt}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SavedThemeText, MapsUnknownModesToSystem) {
    EXPECT_EQ(saved_theme_text("light", false), "light:light");
    EXPECT_EQ(saved_theme_text("dark", true), "dark:dark");
    EXPECT_EQ(saved_theme_text("system", true), "system:dark");
    EXPECT_EQ(saved_theme_text("Dark", true), "system:dark");
    EXPECT_EQ(saved_theme_text("", false), "system:light");
}

TEST(SavedThemeText, RoundTripsThroughTheReader) {
    for (const char* mode : {"light", "dark", "system"}) {
        for (bool dark : {false, true}) {
            const auto choice = read_saved_theme(saved_theme_text(mode, dark));
            EXPECT_EQ(choice.theme, parse_theme_mode(mode));
            EXPECT_EQ(choice.background, dark ? DARK_BACKGROUND : LIGHT_BACKGROUND);
        }
    }
}
