#include <gtest/gtest.h>

#include <QJsonDocument>

#include "native/commands.h"

using namespace velmor;

namespace {
QJsonObject object(const char* json) { return QJsonDocument::fromJson(json).object(); }
}  // namespace

struct UnreadArgsCase {
    const char* args;
    std::optional<std::uint32_t> count;  // nothing: an argument error
};

class UnreadArgsTest : public testing::TestWithParam<UnreadArgsCase> {};

TEST_P(UnreadArgsTest, AcceptsOnlyUnsigned32BitCounts) {
    SetUnreadArgs args{12345};
    const auto error = read_set_unread_args(object(GetParam().args), args);
    if (GetParam().count) {
        EXPECT_FALSE(error) << GetParam().args;
        EXPECT_EQ(args.count, *GetParam().count);
    } else {
        ASSERT_TRUE(error) << GetParam().args;
        EXPECT_TRUE(error->message.contains("count") && error->message.contains("set_unread")) << error->message.toStdString();
        EXPECT_EQ(args.count, 12345u);  // untouched
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadArgsTest,
    testing::Values(UnreadArgsCase{R"({"count":0})", 0u}, UnreadArgsCase{R"({"count":3})", 3u},
                    UnreadArgsCase{R"({"count":4294967295})", 4294967295u}, UnreadArgsCase{R"({"count":3.0})", 3u},
                    UnreadArgsCase{R"({"count":-1})", std::nullopt},
                    UnreadArgsCase{R"({"count":5000000000})", std::nullopt},
                    UnreadArgsCase{R"({"count":4294967296})", std::nullopt},
                    UnreadArgsCase{R"({"count":1.5})", std::nullopt}, UnreadArgsCase{R"({"count":"3"})", std::nullopt},
                    UnreadArgsCase{R"({"count":null})", std::nullopt}, UnreadArgsCase{R"({"count":1e300})", std::nullopt},
                    UnreadArgsCase{R"({})", std::nullopt}));

struct ThemeArgsCase {
    const char* args;
    bool ok;
    const char* named_key;
};

class ThemeArgsTest : public testing::TestWithParam<ThemeArgsCase> {};

TEST_P(ThemeArgsTest, NeedsTextModeAndBooleanDark) {
    SetThemeArgs args;
    const auto error = read_set_theme_args(object(GetParam().args), args);
    EXPECT_EQ(!error, GetParam().ok) << GetParam().args;
    if (error) EXPECT_TRUE(error->message.contains(GetParam().named_key) && error->message.contains("set_theme"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ThemeArgsTest,
                         testing::Values(ThemeArgsCase{R"({"mode":"dark","dark":true})", true, ""},
                                         ThemeArgsCase{R"({"mode":"anything","dark":false})", true, ""},
                                         ThemeArgsCase{R"({"dark":true})", false, "mode"},
                                         ThemeArgsCase{R"({"mode":1,"dark":true})", false, "mode"},
                                         ThemeArgsCase{R"({"mode":"dark"})", false, "dark"},
                                         ThemeArgsCase{R"({"mode":"dark","dark":"true"})", false, "dark"},
                                         ThemeArgsCase{R"({"mode":"dark","dark":1})", false, "dark"}));

TEST(ShellCommands, UnknownNamesAreNotHandled) {
    // Handled names never reach the application for these; unknown ones are left to the bridge.
    CommandRequest request{"set_unread_typo", {}, nullptr};
    EXPECT_FALSE(dispatch_shell_command(App::instance(), request));
    request.name = "SET_THEME";
    EXPECT_FALSE(dispatch_shell_command(App::instance(), request));
}

TEST(ShellCommands, ThemeAndUnreadNeedAWindow) {
    for (const char* name : {"set_theme", "set_unread"}) {
        const auto reply = dispatch_shell_command(App::instance(), CommandRequest{name, object(R"({"count":1})"), nullptr});
        ASSERT_TRUE(reply);
        EXPECT_FALSE(reply->ok);
        EXPECT_EQ(reply->error, "current webview is not a WebviewWindow");
    }
}
