/*
 * Brings up the visible application from its finished context: main window, page, tray icon and
 * update check. The saved theme goes into the configuration before the window is created, and the
 * script and hooks are attached before load(), so they are in place for the first page. A missing
 * window entry or icon is fatal, while an unreadable theme file is not. The callbacks hold a
 * reference to the application, which must outlive them.
 */
#include "lib/setup.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QMenu>
#include <QUrl>
#include <QWebEngineProfile>

#include "framework/app.h"
#include "framework/asset_scheme.h"
#include "framework/facilities.h"
#include "framework/main_window.h"
#include "framework/tray.h"
#include "lib/downloads.h"
#include "lib/init_script.h"
#include "lib/media_permissions.h"
#include "lib/navigation_policy.h"
#include "lib/tray_events.h"
#include "native/paths.h"
#include "native/reveal.h"
#include "native/shell_state.h"
#include "native/theme.h"
#include "platform/platform.h"
#include "updater/built_in_update_config.h"
#include "updater/update_loop.h"

namespace velmor {

namespace {

std::string read_theme_file(const App& app) {
    const auto path = theme_file_path(app);
    // No path and a file that cannot be opened both give an empty text, so the caller cannot tell
    // them from an empty file.
    if (!path) return {};
    QFile file(QString::fromStdString(path->string()));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

void start_update_loop(App& app) {
    const auto config = updater::built_in_update_config();
    updater::UpdateCheckSettings settings;
    settings.current_version = QString::fromStdString(app.context().version);
    settings.endpoints = config.endpoints;
    settings.pubkey = config.pubkey;
    settings.install_mode = config.install_mode;
    const auto folder = app.app_data_dir();
    // Without a data folder the setting is an empty string.
    settings.app_data_dir = folder ? QString::fromStdString(folder->string()) : QString();
    settings.ask_restart = [&app](const updater::UpdateQuestion& question) {
        return app.dialogs().ask(question.title, question.text, question.accept_button, question.decline_button);
    };
    settings.exit_process = [&app] {
        // Queued, so the exit runs later in the event loop of the application object's thread, and
        // the callback may be called from another thread. It returns before the exit happens.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [&app] { app.exit(0); }, Qt::QueuedConnection);
    };
    updater::spawn_update_check(std::move(settings));
}

}  // namespace

std::optional<std::string> setup_app(App& app) {
    const WindowConfig* entry = app.context().window_entry("main");
    if (!entry) platform::fail_fast("окно main в " + app.context().config_file_name);
    // A copy, because the context's entry is const and the saved theme must override parts of it.
    WindowConfig config = *entry;

    const SavedThemeChoice saved = read_saved_theme(read_theme_file(app));
    config.theme = saved.theme;
    // The theme is replaced in any case, but the configured background stays unless a saved one
    // exists.
    if (saved.background) config.background = saved.background;

    MainWindow* window = app.create_window(config);
    window->add_init_script("init", QString::fromUtf8(INIT_SCRIPT.data(), static_cast<qsizetype>(INIT_SCRIPT.size())));
    window->set_navigation_hook([&app](const QUrl& url) { return navigation_policy(app, url); });
    window->set_permission_hook(grants_feature);
    window->set_full_screen_hook(is_asset_origin);
    // Without a handler the web engine cancels every download, so nothing the page saves would land.
    QObject::connect(app.profile(), &QWebEngineProfile::downloadRequested, app.profile(),
                     [&app](QWebEngineDownloadRequest* request) { on_download_requested(app, request); });
    // The entry document's name is dropped from the address: the page lives at the origin's root.
    window->load(QUrl(QString(ASSET_ORIGIN) + "/"));
    // The page reveals the window at its first paint; after --hidden nothing reveals it, and its
    // page stays hidden like the window.
    if (!MAIN_SHOWN.load()) window->paint_until_shown();

    spawn_reveal_fallback(app);

    auto* menu = new QMenu();
    auto* open = menu->addAction(QStringLiteral("Открыть Velmor"));
    open->setObjectName("open");
    const auto autostart_state = app.autostart().is_enabled();
    // Parented to the menu, which deletes the action with itself.
    auto* autostart = new QAction(QStringLiteral("Запускать при входе в систему"), menu);
    autostart->setObjectName("autostart");
    autostart->setCheckable(true);
    // A failed query shows as unchecked, the same as autostart being off.
    autostart->setChecked(autostart_state.ok && autostart_state.enabled);
    menu->addAction(autostart);
    menu->addSeparator();
    auto* quit = menu->addAction(QStringLiteral("Выйти"));
    quit->setObjectName("quit");

    const auto& icon = app.context().default_window_icon;
    if (!icon) platform::fail_fast("иконка в bundle.icon");
    auto tray = std::make_unique<TrayIcon>("main", *icon, QStringLiteral("Velmor"), menu);
    // The handler keeps a plain pointer to the autostart action, so the menu that owns it must
    // live as long as the handler can be called.
    tray->on_menu([&app, autostart](const QString& id) { on_tray_menu_event(app, autostart, id); });
    tray->on_click([&app](const TrayEvent& event) { on_tray_icon_click(app, event); });
    // Ownership passes to the application here, so both handlers are set beforehand.
    app.add_tray(std::move(tray));

    // Comes last, when the window and tray exist and the fatal checks above have passed.
    start_update_loop(app);
    // Fatal problems end the process above, so this function itself returns no error text.
    return std::nullopt;
}

}  // namespace velmor
