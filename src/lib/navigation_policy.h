#pragma once
#include <QUrl>

namespace velmor {

class App;

enum class NavigationDecision { Navigate, Cancel, OpenExternally };

// The rule for one navigation of the main page, by the address's scheme.
NavigationDecision decide_navigation(const QUrl& url);

// The main web view's navigation hook: true lets the web view follow the address (its own asset
// origin, blob: and about:blank); http, https, mailto and tel addresses are handed to the system
// opener and cancelled; everything else is cancelled.
bool navigation_policy(App& app, const QUrl& url);

}  // namespace velmor
