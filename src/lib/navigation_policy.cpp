#include "lib/navigation_policy.h"

#include "framework/app.h"
#include "framework/asset_scheme.h"
#include "framework/facilities.h"

namespace velmor {

NavigationDecision decide_navigation(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme.isEmpty()) return NavigationDecision::Cancel;
    if (scheme == "blob" || scheme == QLatin1String(ASSET_SCHEME)) return NavigationDecision::Navigate;
    if (scheme == "about")
        return url.toString(QUrl::FullyEncoded) == "about:blank" ? NavigationDecision::Navigate : NavigationDecision::Cancel;
    if (scheme == "http" || scheme == "https")
        return url.host() == QLatin1String(ASSET_HOST) ? NavigationDecision::Navigate : NavigationDecision::OpenExternally;
    if (scheme == "mailto" || scheme == "tel") return NavigationDecision::OpenExternally;
    return NavigationDecision::Cancel;  // data: and everything else
}

bool navigation_policy(App& app, const QUrl& url) {
    switch (decide_navigation(url)) {
        case NavigationDecision::Navigate: return true;
        case NavigationDecision::OpenExternally: app.opener().open_url(url); return false;
        case NavigationDecision::Cancel: return false;
    }
    return false;
}

}  // namespace velmor
