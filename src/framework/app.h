#pragma once
// The framework: our thin layer over Qt that the shell's procedural code runs in. It owns the
// application context, the windows (by label), the tray icons (by id) and the facilities, and calls
// the shell's hooks: setup, window events, page commands and the second-instance callback.
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/app_context.h"

class QApplication;
class QWebEngineProfile;

namespace velmor {

class App;
class MainWindow;
class TrayIcon;
class SingleInstanceGuard;
class WindowStateStore;
class Notifications;
class Opener;
class Dialogs;
class Autostart;

// A close request can be prevented; every other event is only reported.
struct WindowEvent {
    enum class Kind { CloseRequested, Other };
    Kind kind = Kind::Other;
    bool close_prevented = false;
    void prevent_close() { close_prevented = true; }
};

// One command sent by a page through the bridge.
struct CommandRequest {
    QString name;
    QJsonObject args;
    MainWindow* window = nullptr;  // the window whose page sent it; null when the page is not a window's
};

struct CommandReply {
    bool ok = true;
    QJsonValue value;  // null unless a command returns something
    QString error;
    static CommandReply success(QJsonValue value = QJsonValue::Null) { return {true, value, {}}; }
    static CommandReply failure(QString error) { return {false, QJsonValue::Null, std::move(error)}; }
};

using SetupHook = std::function<std::optional<std::string>(App&)>;  // an error text ends start-up
using WindowEventHook = std::function<void(App&, MainWindow&, WindowEvent&)>;
using CommandHook = std::function<std::optional<CommandReply>(App&, const CommandRequest&)>;  // nothing: not handled
using SecondInstanceHook = std::function<void(App&, const QStringList& arguments, const QString& working_folder)>;

// Collects the facilities (in registration order) and the shell's hooks before the application exists.
class AppBuilder {
public:
    AppBuilder& single_instance(SecondInstanceHook on_second_instance);
    AppBuilder& window_state(std::string file_name);
    AppBuilder& notifications();
    AppBuilder& opener();
    AppBuilder& dialogs();
    AppBuilder& autostart(std::string launch_argument);
    AppBuilder& updater();
    AppBuilder& on_command(CommandHook hook);
    AppBuilder& on_setup(SetupHook hook);
    AppBuilder& on_window_event(WindowEventHook hook);

    // Builds the application: the facilities initialize in registration order; a second copy of the
    // program ends here (exit code 0) once it has handed its arguments to the running copy.
    // Returns an error text on failure.
    std::optional<std::string> build(AppContext context, int& argc, char** argv);

private:
    friend class App;
    std::vector<std::function<std::optional<std::string>(App&)>> facility_inits_;
    CommandHook command_hook_;
    SetupHook setup_hook_;
    std::vector<WindowEventHook> window_event_hooks_;
};

class App {
public:
    static App& instance();

    // Runs the event loop on the calling thread; calls the setup hook once the loop is ready. Never returns.
    [[noreturn]] void run();

    const AppContext& context() const { return *context_; }
    QWebEngineProfile* profile() const { return profile_; }

    // The per-user application data folder (roaming), joined with the application identifier.
    std::optional<std::filesystem::path> app_data_dir() const;

    MainWindow* window(const QString& label) const;
    QStringList window_labels() const;
    MainWindow* create_window(const WindowConfig& config);
    void add_tray(std::unique_ptr<TrayIcon> tray);
    TrayIcon* tray_by_id(const QString& id) const;

    // Ends the event loop; the facilities' exit work runs, then the process exits with `code`.
    void exit(int code);

    Notifications& notifications() { return *notifications_; }
    Opener& opener() { return *opener_; }
    Dialogs& dialogs() { return *dialogs_; }
    Autostart& autostart() { return *autostart_; }

    // Used by the bridge and the windows.
    std::optional<CommandReply> dispatch_command(const CommandRequest& request);
    void deliver_window_event(MainWindow& window, WindowEvent& event);

private:
    friend class AppBuilder;
    App() = default;
    std::unique_ptr<AppContext> context_;
    std::unique_ptr<QApplication> qt_app_;
    QWebEngineProfile* profile_ = nullptr;
    std::map<QString, MainWindow*> windows_;
    std::vector<std::unique_ptr<TrayIcon>> trays_;
    std::unique_ptr<SingleInstanceGuard> single_instance_;
    std::unique_ptr<WindowStateStore> window_state_;
    std::unique_ptr<Notifications> notifications_;
    std::unique_ptr<Opener> opener_;
    std::unique_ptr<Dialogs> dialogs_;
    std::unique_ptr<Autostart> autostart_;
    CommandHook command_hook_;
    SetupHook setup_hook_;
    std::vector<WindowEventHook> window_event_hooks_;
};

}  // namespace velmor
