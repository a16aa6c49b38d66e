#pragma once
// The small facilities the framework offers the shell: notifications, the system opener, message
// dialogs and launch at logon.
#include <QString>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <string>

namespace velmor {

class App;

class Notifications {
public:
    Notifications(App& app, QString app_name) : app_(app), app_name_(std::move(app_name)) {}
    // Shows a desktop notification; errors are not reported. `on_click` runs on the event loop when
    // the user clicks it.
    void show(const QString& title, const QString& body, std::function<void()> on_click = {});

private:
    App& app_;
    QString app_name_;
};

class Opener {
public:
    // Hands the address to the system's handler for its scheme; errors are not reported.
    void open_url(const QUrl& url);
};

class Dialogs {
public:
    // Asks a question with two buttons and waits for the answer: true for `ok_label`. Callable from any
    // thread; the dialog itself runs on the event-loop thread.
    bool ask(const QString& title, const QString& message, const QString& ok_label, const QString& cancel_label);
};

// The per-user logon entry that starts this executable with one argument.
class Autostart {
public:
    Autostart(std::string app_name, std::string identifier, std::string argument);
    struct Result {
        bool ok;
        bool enabled;
        std::string error;
    };
    Result is_enabled() const;
    Result enable();
    Result disable();

private:
    std::string app_name_;
    std::string identifier_;
    std::string argument_;
};

}  // namespace velmor
