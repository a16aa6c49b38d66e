/*
 * Builds the application context from the configuration and capabilities compiled into the program
 * and checks what the rest of the shell reads from it: names, the main window's settings, the
 * content security policy and the script digests. Most tests build a fresh context through one
 * helper, so they share no state. The last one feeds in broken configuration and expects an
 * exception.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <regex>

#include "context/app_context.h"
#include "lib/context_inputs.h"

using namespace velmor;

namespace {
AppContext compiled_context() { return build_app_context_from(compiled_app_config(), compiled_capabilities(), nullptr); }
}  // namespace

TEST(AppContext, CompiledConfigurationParses) {
    const AppContext context = compiled_context();
    EXPECT_EQ(context.product_name, "Velmor");
    EXPECT_EQ(context.version, "0.1.3");
    EXPECT_TRUE(context.identifier.ends_with(".desktop"));
    EXPECT_EQ(context.package_name, "velmor-desktop");
    EXPECT_EQ(context.capabilities.commands.size(), 109u);
}

TEST(AppContext, MainWindowEntry) {
    const AppContext context = compiled_context();
    const WindowConfig* main = context.window_entry("main");
    ASSERT_TRUE(main);
    EXPECT_FALSE(main->create);
    EXPECT_FALSE(main->visible);
    EXPECT_EQ(main->title, "Velmor");
    EXPECT_EQ(std::pair(main->width, main->height), std::pair(1200, 800));
    EXPECT_EQ(std::pair(main->min_width, main->min_height), std::pair(760, 520));
    EXPECT_EQ(main->browser_arguments.size(), 202);
    // Window names are matched with case, and an unknown one gives null.
    EXPECT_EQ(context.window_entry("Main"), nullptr);
}

TEST(AppContext, PolicyAdmitsOnlyTheConfiguredServers) {
    const std::string& policy = compiled_context().content_security_policy;
    // No "${" placeholder may be left unfilled in the finished policy.
    EXPECT_EQ(policy.find("${"), std::string::npos);
    EXPECT_NE(policy.find("script-src 'self' 'wasm-unsafe-eval';"), std::string::npos);
    // The first "unsafe-eval'" must be the tail of "wasm-unsafe-eval'", five characters in, so a
    // plain 'unsafe-eval' does not come before it.
    EXPECT_EQ(policy.find("unsafe-eval'"), policy.find("wasm-unsafe-eval'") + 5);
    const std::regex connect("connect-src 'self' ipc: http://ipc\\.localhost https://[^ ;]+ wss://[^ ;]+ https://[^ ;]+;");
    EXPECT_TRUE(std::regex_search(policy, connect)) << policy;
}

TEST(AppContext, SixScriptDigestsInHashSourceForm) {
    const auto digests = page_script_digests();
    ASSERT_EQ(digests.size(), 6u);
    for (const auto& digest : digests) {
        // The opening quote and "sha256-" take 8 characters, the base64 of 32 bytes takes 44 and
        // the closing quote 1, which makes 53.
        EXPECT_EQ(digest.size(), 53u) << digest;
        EXPECT_TRUE(digest.starts_with("'sha256-") && digest.ends_with("'"));
    }
}

TEST(AppContext, MalformedConfigurationIsRefused) {
    EXPECT_THROW(build_app_context_from("{", compiled_capabilities(), nullptr), std::runtime_error);
    // This one is valid JSON but lacks the other settings, and it is refused like the text that
    // does not parse.
    EXPECT_THROW(build_app_context_from(R"({"productName":"Velmor"})", compiled_capabilities(), nullptr), std::runtime_error);
}
