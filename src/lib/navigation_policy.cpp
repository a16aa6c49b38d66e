#include "lib/navigation_policy.h"

#include "framework/app.h"
#include "framework/asset_scheme.h"
#include "framework/facilities.h"

namespace velmor {

NavigationDecision decide_navigation(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme.isEmpty()) return NavigationDecision::Cancel;
    if (scheme == QLatin1String(ASSET_SCHEME))
        return is_asset_origin(url) ? NavigationDecision::Navigate : NavigationDecision::Cancel;
    // A blob: address carries the origin that made it; only the page's own may open.
    if (scheme == "blob")
        return is_asset_origin(QUrl(url.path())) ? NavigationDecision::Navigate : NavigationDecision::Cancel;
    if (scheme == "about")
        return url.toString(QUrl::FullyEncoded) == "about:blank" ? NavigationDecision::Navigate : NavigationDecision::Cancel;
    // The window stays within the asset origin. An http(s) address is someone else's page even when
    // its host is the asset host: the web engine maps every *.localhost name to this machine, so
    // such an address reaches whatever a local server answers. It goes to the system's browser.
    if (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel")
        return NavigationDecision::OpenExternally;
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
