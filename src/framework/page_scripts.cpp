#include "framework/page_scripts.h"

#include <QFile>

#include "framework/asset_scheme.h"
#include "page_scripts_text.h"  // generated from page-scripts/*.js

namespace velmor {

namespace {

QString qt_web_channel_script() {
    QFile file(":/qtwebchannel/qwebchannel.js");
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

}  // namespace

std::vector<QString> framework_page_scripts() {
    // The channel library and the bridge built on it run as one script.
    return {
        qt_web_channel_script() + "\n" +
            QString::fromUtf8(BRIDGE_SCRIPT.data(), static_cast<qsizetype>(BRIDGE_SCRIPT.size())),
        QString::fromUtf8(ASSET_FETCH_SCRIPT.data(), static_cast<qsizetype>(ASSET_FETCH_SCRIPT.size())),
        QString::fromUtf8(NOTIFICATION_SCRIPT.data(), static_cast<qsizetype>(NOTIFICATION_SCRIPT.size())),
        QString::fromUtf8(DIALOG_SCRIPT.data(), static_cast<qsizetype>(DIALOG_SCRIPT.size())),
        QString::fromUtf8(OPENER_SCRIPT.data(), static_cast<qsizetype>(OPENER_SCRIPT.size())),
    };
}

QString for_asset_origin_only(const QString& source) {
    // The web engine reads this header (its user-script metadata) when the script is added and
    // matches the glob against every document's address before it injects the script. Of the
    // origin's documents only HTML pages are the client's: an SVG image opened as a document may
    // run scripts of its own, which must not find the bridge.
    return QStringLiteral("// ==UserScript==\n// @include ") + ASSET_ORIGIN +
           QStringLiteral("/*\n// ==/UserScript==\nif (document.contentType === 'text/html') {\n") + source +
           QStringLiteral("\n}\n");
}

std::vector<QString> framework_page_scripts_with_key(const QString& bridge_key) {
    auto scripts = framework_page_scripts();
    scripts[0].replace("__VELMOR_BRIDGE_KEY__", bridge_key);
    return scripts;
}

}  // namespace velmor
