/*
 * Builds the application, runs it and takes it down. AppBuilder only records facility initializers
 * and hooks; build then fills the single App instance, creating the Qt application before the
 * initializers run. run drives the event loop and starts the setup hook from inside it. Shutdown
 * goes through App::exit, which saves window state and ends the loop, after which run deletes the
 * windows and the web profile and ends the process.
 */
#include "framework/app.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <cstdio>
#include <cstdlib>

#include "framework/asset_scheme.h"
#include "framework/facilities.h"
#include "framework/main_window.h"
#include "framework/single_instance.h"
#include "framework/trace.h"
#include "framework/tray.h"
#include "framework/window_state.h"
#include "platform/platform.h"

namespace velmor {

App& App::instance() {
    static App app;
    return app;
}

AppBuilder& AppBuilder::single_instance(SecondInstanceHook on_second_instance) {
    // Runs inside build, when the context is already set, so the identifier and data folder are
    // available. The callback may capture `app` by reference because App is a static that outlives
    // the guard.
    facility_inits_.push_back([hook = std::move(on_second_instance)](App& app) -> std::optional<std::string> {
        const auto folder = app.app_data_dir();
        std::string error;
        auto place = single_instance_place(QString::fromStdString(app.context().identifier),
                                           folder ? QString::fromStdString(folder->string()) : QString(), error);
        if (!place) return error;
        app.single_instance_ = std::make_unique<SingleInstanceGuard>(
            std::move(*place), [&app, hook](const QStringList& arguments, const QString& working_folder) {
                trace("second instance");
                if (hook) hook(app, arguments, working_folder);
            });
        const auto started = app.single_instance_->start(QCoreApplication::arguments(), QDir::currentPath());
        if (started.forwarded) {
            // The running copy takes over; nothing was created here that needs taking down.
            std::fflush(nullptr);
            // _Exit skips destructors and exit handlers and need not flush streams, hence the
            // flush before it.
            std::_Exit(0);
        }
        return started.error;
    });
    return *this;
}

AppBuilder& AppBuilder::window_state(std::string file_name) {
    facility_inits_.push_back([file_name](App& app) -> std::optional<std::string> {
        const auto folder = app.app_data_dir();
        // Without a data folder the store is still created, with no file path, so start-up goes
        // on.
        app.window_state_ = std::make_unique<WindowStateStore>(folder ? std::optional(*folder / file_name) : std::nullopt);
        return std::nullopt;
    });
    return *this;
}

// App::notifications() dereferences the pointer set here. It may be called only after a build with
// this facility registered, and the same goes for opener(), dialogs() and autostart().
AppBuilder& AppBuilder::notifications() {
    facility_inits_.push_back([](App& app) -> std::optional<std::string> {
        app.notifications_ = std::make_unique<Notifications>(app, QString::fromStdString(app.context().product_name));
        return std::nullopt;
    });
    return *this;
}

AppBuilder& AppBuilder::opener() {
    facility_inits_.push_back([](App& app) -> std::optional<std::string> {
        app.opener_ = std::make_unique<Opener>();
        return std::nullopt;
    });
    return *this;
}

AppBuilder& AppBuilder::dialogs() {
    facility_inits_.push_back([](App& app) -> std::optional<std::string> {
        app.dialogs_ = std::make_unique<Dialogs>();
        return std::nullopt;
    });
    return *this;
}

AppBuilder& AppBuilder::autostart(std::string launch_argument) {
    facility_inits_.push_back([launch_argument](App& app) -> std::optional<std::string> {
        app.autostart_ = std::make_unique<Autostart>(app.context().product_name, app.context().identifier, launch_argument);
        return std::nullopt;
    });
    return *this;
}

AppBuilder& AppBuilder::updater() {
    // The update loop carries its own configuration and starts from the setup hook; nothing to
    // prepare before the event loop.
    return *this;
}

// There is one command hook and one setup hook, so a second call replaces the first. Window event
// hooks add up instead.
AppBuilder& AppBuilder::on_command(CommandHook hook) {
    command_hook_ = std::move(hook);
    return *this;
}

AppBuilder& AppBuilder::on_setup(SetupHook hook) {
    setup_hook_ = std::move(hook);
    return *this;
}

AppBuilder& AppBuilder::on_window_event(WindowEventHook hook) {
    window_event_hooks_.push_back(std::move(hook));
    return *this;
}

// QApplication keeps referring to argc and argv, so both must stay valid as long as the
// application lives.
std::optional<std::string> AppBuilder::build(AppContext context, int& argc, char** argv) {
    App& app = App::instance();
    app.context_ = std::make_unique<AppContext>(std::move(context));

    // The web engine reads its switches from the environment when it starts.
    if (const WindowConfig* main = app.context_->window_entry("main"); main && !main->browser_arguments.isEmpty()) {
        // Switches already in the environment are kept and come first, separated by a space.
        QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        if (!flags.isEmpty()) flags += ' ';
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags + main->browser_arguments.toUtf8());
    }
    // Qt requires custom schemes to be registered, and this attribute to be set, before the
    // application object exists.
    register_asset_scheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    app.qt_app_ = std::make_unique<QApplication>(argc, argv);
    // Closing the last window must not end the program; App::exit ends the loop.
    QApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setApplicationName(QString::fromStdString(app.context_->product_name));
    QCoreApplication::setApplicationVersion(QString::fromStdString(app.context_->version));
    if (app.context_->default_window_icon)
        QApplication::setWindowIcon(QIcon(QPixmap::fromImage(*app.context_->default_window_icon)));

    // The first error ends the build: later facilities stay unset, and so do the profile and the
    // hooks.
    for (auto& init : facility_inits_)
        if (auto error = init(app)) return error;

    // The web view's profile lives in the per-user local data folder.
    app.profile_ = new QWebEngineProfile(QStringLiteral("velmor"), app.qt_app_.get());
    if (const auto local = platform::local_data_folder()) {
        const auto folder = *local / app.context_->identifier / "webview";
        app.profile_->setPersistentStoragePath(QString::fromStdString(folder.string()));
        app.profile_->setCachePath(QString::fromStdString((folder / "cache").string()));
    }
    app.profile_->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    app.profile_->installUrlSchemeHandler(
        ASSET_SCHEME, new AssetSchemeHandler(*app.context_->assets, app.context_->content_security_policy, app.profile_));

    // The hooks are moved out, so a builder serves for one build. Until here App has none, and
    // dispatch_command would report a command as unhandled.
    app.command_hook_ = std::move(command_hook_);
    app.setup_hook_ = std::move(setup_hook_);
    app.window_event_hooks_ = std::move(window_event_hooks_);
    return std::nullopt;
}

void App::run() {
    // A zero timer fires once the loop is running. Qt ignores an exit request made before exec, so
    // a setup hook called directly could not end the program through App::exit.
    QTimer::singleShot(0, qt_app_.get(), [this] {
        if (!setup_hook_) return;
        if (auto error = setup_hook_(*this)) platform::fail_fast("Failed to setup app: " + *error);
        trace("setup done");
    });
    const int code = qt_app_->exec();
    // The facilities' exit work has run in exit(); take the windows down before the engine goes.
    for (auto& [label, window] : windows_) delete window;
    windows_.clear();
    trays_.clear();
    // Web pages must be gone before their profile, so this follows the deletion of the windows.
    delete profile_;
    profile_ = nullptr;
    std::fflush(nullptr);
    std::_Exit(code);
}

std::optional<std::filesystem::path> App::app_data_dir() const {
    const auto roaming = platform::roaming_data_folder();
    if (!roaming) return std::nullopt;
    return *roaming / context_->identifier;
}

MainWindow* App::window(const QString& label) const {
    const auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

// Labels come in the map's sorted order, not in order of creation.
QStringList App::window_labels() const {
    QStringList labels;
    for (const auto& [label, window] : windows_) labels << label;
    return labels;
}

// The label must be unused, since the map holds one window per label. App keeps the pointer and
// run deletes it. This function itself neither loads the configured url nor applies `visible`.
MainWindow* App::create_window(const WindowConfig& config) {
    auto* window = new MainWindow(*this, config.label);
    window->setWindowTitle(config.title);
    window->resize(config.width, config.height);
    if (config.min_width > 0 || config.min_height > 0) window->setMinimumSize(config.min_width, config.min_height);
    if (config.center) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            // The available area leaves out task bars. For 1920x1040 at the origin the centre is
            // (959, 519), so an 800x600 window goes to (559, 219).
            const QRect available = screen->availableGeometry();
            window->move(available.center() - QPoint(config.width / 2, config.height / 2));
        }
    }
    if (!config.decorations) window->setWindowFlag(Qt::FramelessWindowHint, true);
    if (config.zoom_hotkeys_enabled) window->enable_zoom_keys();
    window->set_theme(config.theme);
    if (config.background) window->set_background(*config.background);
    if (context_->default_window_icon) window->set_base_icon(*context_->default_window_icon);
    // Follows resize and move, which would otherwise overwrite any geometry the store sets.
    if (window_state_) window_state_->restore(*window);
    windows_[config.label] = window;
    return window;
}

void App::add_tray(std::unique_ptr<TrayIcon> tray) { trays_.push_back(std::move(tray)); }

TrayIcon* App::tray_by_id(const QString& id) const {
    for (const auto& tray : trays_)
        if (tray->id() == id) return tray.get();
    return nullptr;
}

// State is saved first because run deletes the windows once the loop has ended. The last call only
// asks the loop to stop, so control returns to the caller.
void App::exit(int code) {
    if (window_state_) {
        for (const auto& [label, window] : windows_) window_state_->remember(*window);
        window_state_->save();
    }
    trace(QString("exit %1").arg(code));
    qt_app_->exit(code);
}

std::optional<CommandReply> App::dispatch_command(const CommandRequest& request) {
    // No hook looks the same to the caller as a hook that does not handle the command.
    if (!command_hook_) return std::nullopt;
    return command_hook_(*this, request);
}

void App::deliver_window_event(MainWindow& window, WindowEvent& event) {
    // Every hook runs, in registration order, even after one has prevented the close. They share
    // one event, where the caller can read close_prevented.
    for (const auto& hook : window_event_hooks_) hook(*this, window, event);
    // Saved even when the close was prevented, as the window may stay alive without being closed
    // again.
    if (event.kind == WindowEvent::Kind::CloseRequested && window_state_) {
        window_state_->remember(window);
        window_state_->save();
    }
}

}  // namespace velmor
