#pragma once
#include <QString>
#include <vector>

namespace velmor {

// The framework's scripts, in the order they run at the start of every document of the main frame
// (before the shell's start-up script): the bridge over Qt's web channel, fetch() for the page's own
// origin, then the facilities' scripts (notification, dialog, opener). The bridge key placeholder is
// left as compiled in.
std::vector<QString> framework_page_scripts();

// A script as the main window injects it: it runs only in HTML documents whose address lies in the
// shell's own origin, so no other page or document ever sees the bridge, its key or the page scripts.
QString for_asset_origin_only(const QString& source);

// The same with this process's bridge key filled in, ready to inject.
std::vector<QString> framework_page_scripts_with_key(const QString& bridge_key);

}  // namespace velmor
