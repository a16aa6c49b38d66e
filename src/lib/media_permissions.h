#pragma once
#include <QUrl>
#include <QWebEnginePage>

namespace velmor {

// The answer to a page's request for a device feature (the web engine asks the application first).
// The shell's own page may use the microphone, the camera and the screen (voice messages, calls,
// screen sharing); every other origin, and every other feature (location, pointer lock, the
// engine's own notifications, which the page's Notification stand-in replaces), is refused.
bool grants_feature(const QUrl& security_origin, QWebEnginePage::Feature feature);

}  // namespace velmor
