#include <gtest/gtest.h>

#include "lib/navigation_policy.h"

using velmor::NavigationDecision;

struct NavigationCase {
    const char* address;
    NavigationDecision expected;
};

class NavigationTest : public testing::TestWithParam<NavigationCase> {};

TEST_P(NavigationTest, DecidesByScheme) {
    EXPECT_EQ(velmor::decide_navigation(QUrl(GetParam().address)), GetParam().expected) << GetParam().address;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NavigationTest,
    testing::Values(NavigationCase{"velmor://velmor.localhost/", NavigationDecision::Navigate},
                    NavigationCase{"velmor://velmor.localhost/chat/1?m=5", NavigationDecision::Navigate},
                    NavigationCase{"blob:velmor://velmor.localhost/0b6e4f3c", NavigationDecision::Navigate},
                    NavigationCase{"about:blank", NavigationDecision::Navigate},
                    NavigationCase{"about:blank#top", NavigationDecision::Cancel},
                    NavigationCase{"about:srcdoc", NavigationDecision::Cancel},
                    NavigationCase{"data:text/html,<b>x</b>", NavigationDecision::Cancel},
                    NavigationCase{"http://velmor.localhost/", NavigationDecision::Navigate},
                    NavigationCase{"http://velmor.localhost:8080/x", NavigationDecision::Navigate},
                    NavigationCase{"https://velmor.localhost/x", NavigationDecision::Navigate},
                    NavigationCase{"http://localhost:5173/", NavigationDecision::OpenExternally},
                    NavigationCase{"https://example.org/page", NavigationDecision::OpenExternally},
                    NavigationCase{"mailto:someone@example.org", NavigationDecision::OpenExternally},
                    NavigationCase{"tel:+996700000000", NavigationDecision::OpenExternally},
                    NavigationCase{"javascript:alert(1)", NavigationDecision::Cancel},
                    NavigationCase{"file:///etc/passwd", NavigationDecision::Cancel},
                    NavigationCase{"ftp://example.org/", NavigationDecision::Cancel},
                    NavigationCase{"relative/path", NavigationDecision::Cancel}));
