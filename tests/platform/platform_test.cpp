// What the platform layer promises on every system (this file runs on Linux and, built with
// MinGW-w64, under Wine): the shared text checks, the logon entry's round trip, the data folders.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/text.h"

namespace {

using namespace velmor;

TEST(Utf8, AcceptsWellFormedTextOnly) {
    const std::pair<std::string_view, bool> cases[] = {
        {"", true},
        {"--hidden", true},
        {"Velmor — чат \xF0\x9F\x92\xAC", true},         // two-, three- and four-byte forms
        {"\xFF", false},                                 // no UTF-8 lead byte
        {"\xC0\xAF", false},                             // overlong "/"
        {"\xE0\x80\x80", false},                         // overlong NUL
        {"\xED\xA0\x80", false},                         // a UTF-16 surrogate, U+D800
        {"\xF4\x90\x80\x80", false},                     // past U+10FFFF
        {"\xE2\x80", false},                             // cut short
        {"a\x80", false},                                // a lone continuation byte
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << testing::PrintToString(text);
}

TEST(Utf8, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"  dark:dark\r\n", "dark:dark"},
        {"\xC2\xA0\xE3\x80\x80light\xE2\x80\xA8", "light"},   // no-break space, ideographic space, line separator
        {"\xC2\x85\t42\x0B\x0C", "42"},                       // next line, tab, vertical tab, form feed
        {"a b", "a b"},                                       // inner white space stays
        {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},             // a zero-width space is not white space
        {" \n ", ""},
    };
    for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_unicode_whitespace(text), trimmed) << testing::PrintToString(text);
}

TEST(Utf8, ClipsAtACharacterBoundaryWithAnEllipsisWithinTheLimit) {
    struct Case {
        std::string_view text;
        std::size_t max_bytes;
        std::string_view clipped;
    };
    const Case cases[] = {
        {"Айгүл", 10, "Айгүл"},                                // exactly the limit: whole
        {"abcdefgh", 7, "abcd\xE2\x80\xA6"},                  // 4 bytes and the 3 of "…"
        {"\xD0\x90\xD0\x91\xD0\x92", 6, "\xD0\x90\xD0\x91\xD0\x92"},  // "АБВ" fits whole
        {"\xD0\x90\xD0\x91\xD0\x92", 4, "\xE2\x80\xA6"},                // never half of "А"
        {"\xF0\x9F\x92\xAC\xF0\x9F\x92\xAC", 7, "\xF0\x9F\x92\xAC\xE2\x80\xA6"},
        {"\xF0\x9F\x92\xAC\xF0\x9F\x92\xAC", 6, "\xE2\x80\xA6"},   // nor a piece of an emoji
        {"abcdef", 2, ""},                                     // too small for the mark itself
    };
    for (const auto& c : cases) {
        const std::string clipped = clip_utf8(c.text, c.max_bytes);
        EXPECT_EQ(clipped, c.clipped) << testing::PrintToString(c.text);
        EXPECT_LE(clipped.size(), c.max_bytes);
        EXPECT_TRUE(is_valid_utf8(clipped));
    }
}

TEST(LogonEntry, IsCreatedAndRemovedWithItsOneArgument) {
    constexpr std::string_view app = "Velmor platform test";
    constexpr std::string_view identifier = "kg.velmor.platform-test";
    const std::filesystem::path executable = std::filesystem::path("Velmor Desktop") / "velmor-desktop.exe";
    ASSERT_TRUE(platform::set_logon_entry(app, identifier, executable, "--hidden", false).ok);
    auto state = platform::logon_entry_enabled(app, identifier);
    ASSERT_TRUE(state.ok) << state.error;
    EXPECT_FALSE(state.enabled);

    const auto enabled = platform::set_logon_entry(app, identifier, executable, "--hidden", true);
    ASSERT_TRUE(enabled.ok) << enabled.error;
    EXPECT_TRUE(enabled.enabled);
    EXPECT_TRUE(platform::logon_entry_enabled(app, identifier).enabled);

    EXPECT_TRUE(platform::set_logon_entry(app, identifier, executable, "--hidden", false).ok);
    EXPECT_FALSE(platform::logon_entry_enabled(app, identifier).enabled);
    EXPECT_TRUE(platform::set_logon_entry(app, identifier, executable, "--hidden", false).ok);  // already gone
}

TEST(DataFolders, AreAbsolute) {
    const auto roaming = platform::roaming_data_folder();
    const auto local = platform::local_data_folder();
    ASSERT_TRUE(roaming && local);
    EXPECT_TRUE(roaming->is_absolute()) << roaming->string();
    EXPECT_TRUE(local->is_absolute()) << local->string();
}

TEST(DownloadsFolder, IsTheUsersDownloadsFolder) {
    const auto folder = platform::downloads_folder();
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->is_absolute()) << folder->string();
    EXPECT_EQ(folder->filename(), "Downloads") << folder->string();
}

}  // namespace
