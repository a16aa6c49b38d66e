/*
 * Checks the formats the program writes for itself: the window state file, the message a second
 * start sends to the first, and the name by which the two find each other. Text is encoded and
 * decoded in memory, with malformed input beside the valid.
 */
#include <gtest/gtest.h>

#include "framework/single_instance.h"
#include "framework/window_state.h"

using namespace velmor;

TEST(WindowStateFile, RoundTripsEveryField) {
    // The numbers all differ, so two swapped fields would show, and -20 covers a position left of
    // or above the screen's origin.
    std::map<QString, WindowState> states{{"main", {1200, 800, 10, -20, 5, 6, true, false, true, false}}};
    EXPECT_EQ(parse_window_states(serialize_window_states(states)), states);
}

TEST(WindowStateFile, SkipsWhatCannotBeRead) {
    EXPECT_TRUE(parse_window_states("not json").empty());
    EXPECT_TRUE(parse_window_states("[1,2]").empty());
    // One unreadable entry must not cost the others: "bad" and "worse" are dropped and "main"
    // stays. Its missing "decorated" reads as true.
    const auto states = parse_window_states(
        R"({"main":{"width":800,"height":600,"x":1,"y":2,"prev_x":1,"prev_y":2,"visible":true},"bad":{"width":"x"},"worse":3})");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states.at("main").width, 800);
    EXPECT_TRUE(states.at("main").visible);  // kept in the file, never applied
    EXPECT_TRUE(states.at("main").decorated);
}

TEST(SingleInstanceMessage, CarriesArgumentsAndFolder) {
    QStringList arguments;
    QString folder;
    ASSERT_TRUE(SingleInstanceGuard::decode(
        SingleInstanceGuard::encode({"velmor", "--hidden", "ä b"}, "/home/u"), arguments, folder));
    EXPECT_EQ(arguments, (QStringList{"velmor", "--hidden", "ä b"}));
    EXPECT_EQ(folder, "/home/u");
}

TEST(SingleInstanceMessage, RejectsMalformedMessages) {
    QStringList arguments;
    QString folder;
    // The last message lacks only the folder; both fields are required.
    for (const char* message : {"", "{", "[]", R"({"args":"x","cwd":"/"})", R"({"args":[1],"cwd":"/"})", R"({"args":[]})"})
        EXPECT_FALSE(SingleInstanceGuard::decode(message, arguments, folder)) << message;
}

TEST(SingleInstanceName, DiffersPerDataFolder) {
    // Equal input must give an equal name, or a second start would not find the first.
    EXPECT_EQ(single_instance_name("kg.velmor.desktop", "/a"), single_instance_name("kg.velmor.desktop", "/a"));
    EXPECT_NE(single_instance_name("kg.velmor.desktop", "/a"), single_instance_name("kg.velmor.desktop", "/b"));
    EXPECT_TRUE(single_instance_name("kg.velmor.desktop", "/a").startsWith("kg.velmor.desktop-"));
}
