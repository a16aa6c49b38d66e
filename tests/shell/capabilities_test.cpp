/*
 * Parses the capability text built into the program and asks the resulting set whether given
 * commands may run. A command passes by its key, the label of the calling window and whether the
 * page has the program's own origin. The glob matcher and the parser's refusals are tested
 * separately with literal strings.
 */
#include <gtest/gtest.h>

#include "context/app_context.h"
#include "context/capabilities.h"

using namespace velmor;

namespace {
// Parsed at the first call and then shared. If parsing throws, the static stays uninitialised and
// the next call tries again.
const CapabilitySet& compiled() {
    static const CapabilitySet set = parse_capabilities(compiled_capabilities());
    return set;
}
}  // namespace

TEST(Capabilities, CompiledSetHoldsTheGrantedCommands) {
    // An exact total, so granting or withdrawing a command means changing this number too.
    EXPECT_EQ(compiled().commands.size(), 109u);
    EXPECT_EQ(compiled().window_patterns, std::vector<std::string>{"main"});
}

struct AclCase {
    const char* key;
    const char* label;
    bool own_origin;
    bool allowed;
};

class AclTest : public testing::TestWithParam<AclCase> {};

TEST_P(AclTest, ChecksKeyWindowAndOrigin) {
    const auto& c = GetParam();
    EXPECT_EQ(is_command_allowed(compiled(), c.key, c.label, c.own_origin), c.allowed) << c.key;
}

// The first three rows are granted. The last three each change one thing about the granted title
// command: the window label, the origin, or the case of a letter in the key. The rows between are
// ordinary plugin commands that the page must not reach.
INSTANTIATE_TEST_SUITE_P(
    Cases, AclTest,
    testing::Values(AclCase{"plugin:window|title", "main", true, true},
                    AclCase{"plugin:notification|notify", "main", true, true},
                    AclCase{"plugin:notification|request_permission", "main", true, true},
                    AclCase{"plugin:window|set_title", "main", true, false},
                    AclCase{"plugin:window|close", "main", true, false},
                    AclCase{"plugin:window|hide", "main", true, false},
                    AclCase{"plugin:updater|check", "main", true, false},
                    AclCase{"plugin:dialog|message", "main", true, false},
                    AclCase{"plugin:opener|open_url", "main", true, false},
                    AclCase{"plugin:autostart|enable", "main", true, false},
                    AclCase{"plugin:window-state|save_window_state", "main", true, false},
                    AclCase{"plugin:window|title", "other", true, false},
                    AclCase{"plugin:window|title", "main", false, false},
                    AclCase{"plugin:Window|title", "main", true, false}));

// A star also matches no characters, as with the empty string, while a question mark needs exactly
// one: "m?in" refuses "min".
TEST(Glob, MatchesStarsAndQuestionMarks) {
    EXPECT_TRUE(glob_match("main", "main"));
    EXPECT_FALSE(glob_match("main", "main2"));
    EXPECT_TRUE(glob_match("ma*", "main"));
    EXPECT_TRUE(glob_match("*", ""));
    EXPECT_TRUE(glob_match("m?in", "main"));
    EXPECT_FALSE(glob_match("m?in", "min"));
    EXPECT_TRUE(glob_match("*n*", "main"));
}

// Text that is not JSON, a command that is a number and a grant for a remote context all end in
// the same exception type, so a caller needs one handler.
TEST(Capabilities, RejectsMalformedFiles) {
    EXPECT_THROW(parse_capabilities("not json"), std::runtime_error);
    EXPECT_THROW(parse_capabilities(R"({"commands":[1],"grant":{"context":"local"}})"), std::runtime_error);
    EXPECT_THROW(parse_capabilities(R"({"commands":[],"grant":{"context":"remote"}})"), std::runtime_error);
}
