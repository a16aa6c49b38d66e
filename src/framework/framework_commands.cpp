/*
 * Answers the framework's plugin: commands from one table that maps a full command name to a
 * handler. Bridge::invoke calls run_framework_command after its capability check, and the handler
 * found there gets the app and the request. Most window queries go through window_query, which
 * picks the window and wraps the result, so that their lambdas only read a value. Sizes and
 * positions leave here multiplied by the scale factor, not in Qt's device-independent units.
 */
#include "framework/framework_commands.h"

#include <QPointer>

#include <QGuiApplication>
#include <QJsonArray>
#include <QScreen>
#include <QWindow>
#include <functional>
#include <map>

#include "framework/main_window.h"
#include "framework/facilities.h"

namespace velmor {

namespace {

using Command = std::function<CommandReply(App&, const CommandRequest&)>;

QJsonObject size_json(const QSize& size, qreal scale) {
    return {{"width", qRound(size.width() * scale)}, {"height", qRound(size.height() * scale)}};
}

// Each coordinate is scaled and rounded separately, so an x of 101 at 1.5 gives 151.5 and becomes
// 152.
QJsonObject position_json(const QPoint& point, qreal scale) {
    return {{"x", qRound(point.x() * scale)}, {"y", qRound(point.y() * scale)}};
}

// Each monitor is scaled by its own pixel ratio, not by that of the window asking. A null screen
// becomes JSON null, which reaches the page as a successful answer.
QJsonValue monitor_json(const QScreen* screen) {
    if (!screen) return QJsonValue::Null;
    const qreal scale = screen->devicePixelRatio();
    return QJsonObject{{"name", screen->name()},
                       {"size", size_json(screen->geometry().size(), scale)},
                       {"position", position_json(screen->geometry().topLeft(), scale)},
                       {"scaleFactor", scale}};
}

// Window queries answer for the calling window (or the one named by `label`).
MainWindow* target_window(App& app, const CommandRequest& request) {
    // A missing or non-string label reads as an empty string and so selects the calling window.
    const QString label = request.args.value("label").toString();
    if (!label.isEmpty()) return app.window(label);
    return request.window;
}

// The window is resolved before the query runs, so query functions take a reference and need no
// null check.
CommandReply window_query(App& app, const CommandRequest& request, const std::function<QJsonValue(MainWindow&)>& query) {
    MainWindow* window = target_window(app, request);
    if (!window) return CommandReply::failure("window not found");
    return CommandReply::success(query(*window));
}

const std::map<QString, Command>& commands() {
    // Built on the first call and reused afterwards. The handlers must therefore keep no app or
    // window of their own; they get both with each call.
    static const std::map<QString, Command> table = [] {
        std::map<QString, Command> t;
        // The field is read from the context at each call, not when the table is built.
        auto text = [](std::function<std::string(const AppContext&)> field) {
            return [field](App& app, const CommandRequest&) {
                return CommandReply::success(QString::fromStdString(field(app.context())));
            };
        };
        t["plugin:app|name"] = text([](const AppContext& c) { return c.product_name; });
        t["plugin:app|version"] = text([](const AppContext& c) { return c.version; });
        t["plugin:app|identifier"] = text([](const AppContext& c) { return c.identifier; });
        t["plugin:app|framework_version"] = [](App&, const CommandRequest&) {
            return CommandReply::success(QString::fromLatin1(qVersion()));
        };
        t["plugin:app|bundle_type"] = [](App&, const CommandRequest&) { return CommandReply::success(QJsonValue::Null); };
        t["plugin:app|supports_multiple_windows"] = [](App&, const CommandRequest&) { return CommandReply::success(true); };

        // Notifications: permission is granted from the start.
        t["plugin:notification|is_permission_granted"] = [](App&, const CommandRequest&) { return CommandReply::success(true); };
        t["plugin:notification|request_permission"] = [](App&, const CommandRequest&) { return CommandReply::success("granted"); };
        t["plugin:notification|permission_state"] = [](App&, const CommandRequest&) { return CommandReply::success("granted"); };
        t["plugin:notification|check_permissions"] = [](App&, const CommandRequest&) { return CommandReply::success("granted"); };
        t["plugin:notification|notify"] = [](App& app, const CommandRequest& request) {
            // Missing options read as an empty object, which gives an empty title and body and an
            // undefined id.
            const QJsonObject options = request.args.value("options").toObject();
            // A click shows the window and tells the page which of its notifications it was.
            const QJsonValue id = options.value("id");
            // The click may come long after this command has returned. QPointer becomes null if
            // the window is destroyed by then, and the callback does nothing.
            QPointer<MainWindow> window = request.window;
            app.notifications().show(options.value("title").toString(), options.value("body").toString(), [window, id] {
                if (!window) return;
                window->bring_to_front();
                // Only a numeric id is sent back: 7 arrives as the payload 7, while a string or
                // missing id just brings the window forward.
                if (id.isDouble()) window->send_page_event("notification-click", id);
            });
            // Success means the request was handed on, not that the notification was displayed.
            return CommandReply::success();
        };

        auto query = [](std::function<QJsonValue(MainWindow&)> q) {
            return [q](App& app, const CommandRequest& request) { return window_query(app, request, q); };
        };
        t["plugin:window|title"] = query([](MainWindow& w) { return w.windowTitle(); });
        t["plugin:window|is_visible"] = query([](MainWindow& w) { return w.isVisible(); });
        t["plugin:window|is_focused"] = query([](MainWindow& w) { return w.isActiveWindow(); });
        t["plugin:window|is_maximized"] = query([](MainWindow& w) { return w.isMaximized(); });
        t["plugin:window|is_minimized"] = query([](MainWindow& w) { return w.isMinimized(); });
        t["plugin:window|is_fullscreen"] = query([](MainWindow& w) { return w.isFullScreen(); });
        t["plugin:window|is_decorated"] = query([](MainWindow& w) { return !(w.windowFlags() & Qt::FramelessWindowHint); });
        // Equal minimum and maximum sizes leave nothing to resize, so a window with both set to
        // 800 by 600 answers false.
        t["plugin:window|is_resizable"] = query([](MainWindow& w) { return w.minimumSize() != w.maximumSize(); });
        // The bool() turns the masked flags into true or false for the reply.
        t["plugin:window|is_maximizable"] = query([](MainWindow& w) { return bool(w.windowFlags() & Qt::WindowMaximizeButtonHint); });
        t["plugin:window|is_minimizable"] = query([](MainWindow& w) { return bool(w.windowFlags() & Qt::WindowMinimizeButtonHint); });
        t["plugin:window|is_closable"] = query([](MainWindow& w) { return bool(w.windowFlags() & Qt::WindowCloseButtonHint); });
        t["plugin:window|is_always_on_top"] = query([](MainWindow& w) { return bool(w.windowFlags() & Qt::WindowStaysOnTopHint); });
        t["plugin:window|is_enabled"] = query([](MainWindow& w) { return w.isEnabled(); });
        t["plugin:window|scale_factor"] = query([](MainWindow& w) { return w.devicePixelRatioF(); });
        t["plugin:window|inner_size"] = query([](MainWindow& w) { return size_json(w.size(), w.devicePixelRatioF()); });
        // frameGeometry includes the window frame; size and geometry, used by the inner queries,
        // leave it out.
        t["plugin:window|outer_size"] = query([](MainWindow& w) { return size_json(w.frameGeometry().size(), w.devicePixelRatioF()); });
        t["plugin:window|inner_position"] = query([](MainWindow& w) { return position_json(w.geometry().topLeft(), w.devicePixelRatioF()); });
        t["plugin:window|outer_position"] = query([](MainWindow& w) { return position_json(w.frameGeometry().topLeft(), w.devicePixelRatioF()); });
        t["plugin:window|current_monitor"] = query([](MainWindow& w) { return monitor_json(w.screen()); });
        // The window is not used but is still resolved, so an unknown label fails here too.
        t["plugin:window|primary_monitor"] = query([](MainWindow&) { return monitor_json(QGuiApplication::primaryScreen()); });
        t["plugin:window|available_monitors"] = query([](MainWindow&) {
            QJsonArray monitors;
            for (const QScreen* screen : QGuiApplication::screens()) monitors.append(monitor_json(screen));
            return QJsonValue(monitors);
        });
        // Reports the theme set on the window. FollowSystem leaves the switch and answers null,
        // not the theme the system is currently using.
        t["plugin:window|theme"] = query([](MainWindow& w) {
            switch (w.theme()) {
                case WindowTheme::Light: return QJsonValue("light");
                case WindowTheme::Dark: return QJsonValue("dark");
                case WindowTheme::FollowSystem: break;
            }
            return QJsonValue(QJsonValue::Null);
        });
        // Not wrapped in query, so a label argument has no effect.
        t["plugin:window|get_all_windows"] = [](App& app, const CommandRequest&) {
            return CommandReply::success(QJsonArray::fromStringList(app.window_labels()));
        };
        return t;
    }();
    return table;
}

}  // namespace

std::optional<CommandReply> run_framework_command(App& app, const CommandRequest& request) {
    const auto it = commands().find(request.name);
    // Nothing is distinct from a failure reply: Bridge::invoke turns it into its "not found" error
    // but passes a failure on with its own message.
    if (it == commands().end()) return std::nullopt;
    return it->second(app, request);
}

}  // namespace velmor
