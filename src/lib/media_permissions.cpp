/*
 * Answers feature requests with one switch: capturing sound, camera or screen depends on the
 * requesting origin, and the rest is refused.
 */
#include "lib/media_permissions.h"

#include "framework/asset_scheme.h"

namespace velmor {

bool grants_feature(const QUrl& security_origin, QWebEnginePage::Feature feature) {
    switch (feature) {
        case QWebEnginePage::MediaAudioCapture:
        case QWebEnginePage::MediaVideoCapture:
        case QWebEnginePage::MediaAudioVideoCapture:
        case QWebEnginePage::DesktopVideoCapture:
        case QWebEnginePage::DesktopAudioVideoCapture:
            return is_asset_origin(security_origin);
        case QWebEnginePage::Notifications:
        case QWebEnginePage::Geolocation:
        case QWebEnginePage::MouseLock:
            break;
    }
    // Also reached by a value that has no case above, so an unknown feature is refused.
    return false;
}

}  // namespace velmor
