#include "native/commands.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSaveFile>
#include <cmath>

#include "framework/main_window.h"
#include "framework/tray.h"
#include "native/badge.h"
#include "native/paths.h"
#include "native/qt_language.h"
#include "native/reveal.h"
#include "native/shell_state.h"
#include "native/theme.h"

namespace velmor {

namespace {

ArgsError invalid(const char* command, const char* key, const char* what) {
    return {QString("invalid args `%1` for command `%2`: %3").arg(key, command, what)};
}

QImage painted_copy(const QImage& icon, const DotGeometry& dot) {
    QImage copy = icon.convertToFormat(QImage::Format_RGBA8888);
    paint_badge_dot(copy.bits(), static_cast<std::size_t>(copy.sizeInBytes()), copy.width(), copy.height(), dot.cx,
                    dot.cy, dot.r);
    return copy;
}

CommandReply set_theme(App& app, MainWindow& window, const SetThemeArgs& args) {
    window.set_theme(parse_theme_mode(args.mode.toStdString()));
    window.set_background(args.dark ? DARK_BACKGROUND : LIGHT_BACKGROUND);
    if (const auto path = theme_file_path(app)) {
        QDir().mkpath(QString::fromStdString(path->parent_path().string()));
        QSaveFile file(QString::fromStdString(path->string()));
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QByteArray::fromStdString(saved_theme_text(args.mode.toStdString(), args.dark)));
            file.commit();
        }
    }
    return CommandReply::success();
}

CommandReply set_unread(App& app, MainWindow& window, const SetUnreadArgs& args) {
    if (LAST_UNREAD.exchange(args.count) == args.count) return CommandReply::success();
    const auto& icon = app.context().default_window_icon;
    if (TrayIcon* tray = app.tray_by_id("main")) {
        tray->set_tooltip(QString::fromStdString(unread_tooltip(args.count)));
        if (icon) {
            if (args.count > 0) tray->set_image(painted_copy(*icon, tray_badge_geometry(icon->width(), icon->height())));
            else tray->set_image(*icon);
        }
    }
    if (args.count > 0) {
        QImage overlay(OVERLAY_SIZE, OVERLAY_SIZE, QImage::Format_RGBA8888);
        overlay.fill(Qt::transparent);
        window.set_overlay_icon(painted_copy(overlay, OVERLAY_DOT));
    } else {
        window.set_overlay_icon(QImage());
    }
    return CommandReply::success();
}

}  // namespace

std::optional<ArgsError> read_set_theme_args(const QJsonObject& args, SetThemeArgs& out) {
    if (!args.contains("mode")) return invalid("set_theme", "mode", "missing required key");
    if (!args.value("mode").isString()) return invalid("set_theme", "mode", "expected a string");
    if (!args.contains("dark")) return invalid("set_theme", "dark", "missing required key");
    if (!args.value("dark").isBool()) return invalid("set_theme", "dark", "expected a boolean");
    out.mode = args.value("mode").toString();
    out.dark = args.value("dark").toBool();
    return std::nullopt;
}

std::optional<ArgsError> read_set_unread_args(const QJsonObject& args, SetUnreadArgs& out) {
    if (!args.contains("count")) return invalid("set_unread", "count", "missing required key");
    const QJsonValue value = args.value("count");
    if (!value.isDouble()) return invalid("set_unread", "count", "expected an unsigned 32-bit integer");
    const double number = value.toDouble();
    if (!(number >= 0) || number > 4294967295.0 || std::floor(number) != number)
        return invalid("set_unread", "count", "expected an unsigned 32-bit integer");
    out.count = static_cast<std::uint32_t>(number);
    return std::nullopt;
}

std::optional<CommandReply> dispatch_shell_command(App& app, const CommandRequest& request) {
    if (request.name == "app_ready") {
        show_main_window_once(app);
        return CommandReply::success();
    }
    if (request.name == "set_language") {
        const QJsonValue language = request.args.value("lang");
        if (!language.isString()) return CommandReply::failure(invalid("set_language", "lang", "expected a string").message);
        use_qt_language(language.toString());
        return CommandReply::success();
    }
    const bool is_theme = request.name == "set_theme";
    const bool is_unread = request.name == "set_unread";
    if (!is_theme && !is_unread) return std::nullopt;
    if (!request.window) return CommandReply::failure("current webview is not a WebviewWindow");
    if (is_theme) {
        SetThemeArgs args;
        if (auto error = read_set_theme_args(request.args, args)) return CommandReply::failure(error->message);
        return set_theme(app, *request.window, args);
    }
    SetUnreadArgs args;
    if (auto error = read_set_unread_args(request.args, args)) return CommandReply::failure(error->message);
    return set_unread(app, *request.window, args);
}

}  // namespace velmor
