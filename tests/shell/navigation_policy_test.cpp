/*
 * Checks two decisions about web content: what happens when the window is asked to go to an
 * address, and whether a page may use a device. Navigation ends in one of three ways: it stays in
 * the window, is handed to the system, or is cancelled. Both rules are plain functions of a URL,
 * with a feature added for devices, so no web engine has to run.
 */
#include <gtest/gtest.h>

#include "lib/media_permissions.h"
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
                    NavigationCase{"blob:velmor://other.localhost/0b6e4f3c", NavigationDecision::Cancel},
                    NavigationCase{"blob:https://example.org/0b6e4f3c", NavigationDecision::Cancel},
                    NavigationCase{"about:blank", NavigationDecision::Navigate},
                    NavigationCase{"about:blank#top", NavigationDecision::Cancel},
                    NavigationCase{"about:srcdoc", NavigationDecision::Cancel},
                    NavigationCase{"data:text/html,<b>x</b>", NavigationDecision::Cancel},
                    // *.localhost is this machine: a local server's page never becomes the window's.
                    NavigationCase{"http://velmor.localhost/", NavigationDecision::OpenExternally},
                    NavigationCase{"http://velmor.localhost:8080/x", NavigationDecision::OpenExternally},
                    NavigationCase{"https://velmor.localhost/x", NavigationDecision::OpenExternally},
                    NavigationCase{"velmor://other.localhost/", NavigationDecision::Cancel},
                    NavigationCase{"velmor://velmor.localhost.example.org/", NavigationDecision::Cancel},
                    NavigationCase{"http://localhost:5173/", NavigationDecision::OpenExternally},
                    NavigationCase{"https://example.org/page", NavigationDecision::OpenExternally},
                    NavigationCase{"mailto:someone@example.org", NavigationDecision::OpenExternally},
                    NavigationCase{"tel:+996700000000", NavigationDecision::OpenExternally},
                    NavigationCase{"javascript:alert(1)", NavigationDecision::Cancel},
                    NavigationCase{"file:///etc/passwd", NavigationDecision::Cancel},
                    NavigationCase{"ftp://example.org/", NavigationDecision::Cancel},
                    NavigationCase{"relative/path", NavigationDecision::Cancel}));

TEST(MediaPermissions, OnlyTheOwnPageMayUseMicrophoneCameraAndScreen) {
    using Feature = QWebEnginePage::Feature;
    // Every kind of capture is listed by itself because the engine has separate values for sound,
    // picture and both together, for devices and for the screen.
    const Feature devices[] = {QWebEnginePage::MediaAudioCapture, QWebEnginePage::MediaVideoCapture,
                               QWebEnginePage::MediaAudioVideoCapture, QWebEnginePage::DesktopVideoCapture,
                               QWebEnginePage::DesktopAudioVideoCapture};
    // Each differs from the own origin in scheme, host or port, or is no usable origin at all:
    // "null" is how browsers write an opaque one.
    const char* refused_origins[] = {"http://velmor.localhost", "https://velmor.localhost", "velmor://other.localhost",
                                     "velmor://velmor.localhost:8080", "http://127.0.0.1:8787", "null", ""};
    for (const Feature feature : devices) {
        EXPECT_TRUE(velmor::grants_feature(QUrl("velmor://velmor.localhost"), feature)) << feature;
        // The same origin with a trailing slash has to be granted too, so a plain text comparison
        // would not do.
        EXPECT_TRUE(velmor::grants_feature(QUrl("velmor://velmor.localhost/"), feature)) << feature;
        for (const char* origin : refused_origins) EXPECT_FALSE(velmor::grants_feature(QUrl(origin), feature)) << origin;
    }
    // The right origin alone is not enough: features outside the capture list are refused even to
    // the own page.
    for (const Feature other : {QWebEnginePage::Geolocation, QWebEnginePage::MouseLock, QWebEnginePage::Notifications})
        EXPECT_FALSE(velmor::grants_feature(QUrl("velmor://velmor.localhost"), other)) << other;
}
