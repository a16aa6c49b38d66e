/*
 * Collects what the shell contributes to the application context: a digest for each injected page
 * script, and the executable's icon if the platform yields one.
 */
#include "lib/context_inputs.h"

#include <QCryptographicHash>

#include "framework/images.h"
#include "framework/page_scripts.h"
#include "lib/init_script.h"
#include "platform/platform.h"

namespace velmor {

std::vector<std::string> page_script_digests() {
    std::vector<std::string> digests;
    std::vector<QString> scripts = framework_page_scripts();
    scripts.push_back(QString::fromUtf8(INIT_SCRIPT.data(), static_cast<qsizetype>(INIT_SCRIPT.size())));
    for (const QString& script : scripts) {
        // The hash is taken over the wrapped script, since a policy digest matches only the exact
        // text that runs.
        const QByteArray digest =
            QCryptographicHash::hash(for_asset_origin_only(script).toUtf8(), QCryptographicHash::Sha256).toBase64();
        digests.push_back("'sha256-" + digest.toStdString() + "'");
    }
    return digests;
}

AppContextInputs shell_context_inputs() {
    AppContextInputs inputs;
    inputs.script_digests = page_script_digests();
    if (const auto icon = platform::executable_icon()) inputs.executable_icon = to_qimage(*icon);
    return inputs;
}

}  // namespace velmor
