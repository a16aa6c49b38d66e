/*
 * Takes command calls from one window's page and routes them to the code that answers them. The
 * key made at construction goes into the window's page scripts, and invoke compares it before
 * parsing the arguments. Names starting with plugin: pass the capability check and go to the
 * framework's table, the rest go to the app's dispatch_command, and every outcome returns in the
 * same JSON shape.
 */
#include "framework/bridge.h"

#include <QJsonDocument>
#include <QRandomGenerator>

#include "framework/app.h"
#include "framework/framework_commands.h"
#include "framework/main_window.h"
#include "framework/page_scripts.h"

namespace velmor {

namespace {

QString fresh_key() {
    // Four 64-bit words are 32 bytes, so the key is 64 hex characters.
    quint64 words[4];
    QRandomGenerator::system()->generate(std::begin(words), std::end(words));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

QJsonObject to_json(const CommandReply& reply) {
    if (reply.ok) return {{"ok", true}, {"value", reply.value}};
    return {{"ok", false}, {"error", reply.error}};
}

}  // namespace

Bridge::Bridge(App& app, MainWindow& window, QObject* parent)
    : QObject(parent), app_(app), window_(window), key_(fresh_key()) {}

std::vector<QString> Bridge::page_scripts() const { return framework_page_scripts_with_key(key_); }

QJsonObject Bridge::invoke(const QString& key, const QString& command, const QString& args_json) {
    if (key != key_) return to_json(CommandReply::failure("invalid bridge key"));
    QJsonParseError error{};
    const QJsonDocument args = QJsonDocument::fromJson(args_json.toUtf8(), &error);
    // An empty object {} passes, while valid JSON of another kind, such as [], is refused.
    if (error.error != QJsonParseError::NoError || !args.isObject())
        return to_json(CommandReply::failure("command arguments must be an object"));

    const CommandRequest request{command, args.object(), &window_};
    if (command.startsWith("plugin:")) {
        const std::string command_key = command.toStdString();
        // Checked before the lookup, so a refused name gets the ACL error whether or not the
        // command exists.
        if (!is_command_allowed(app_.context().capabilities, command_key, window_.label().toStdString(),
                                window_.shows_own_origin()))
            return to_json(CommandReply::failure("Command " + command + " not allowed by ACL"));
        if (auto reply = run_framework_command(app_, request)) return to_json(*reply);
        return to_json(CommandReply::failure("Command " + command + " not found"));
    }
    if (auto reply = app_.dispatch_command(request)) return to_json(*reply);
    return to_json(CommandReply::failure("Command " + command + " not found"));
}

}  // namespace velmor
