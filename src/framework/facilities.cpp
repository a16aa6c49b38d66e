/*
 * Gives the shell thin front ends to desktop services. Notifications and Autostart convert their
 * arguments and pass the work to the platform layer, while Opener and Dialogs use Qt directly.
 * Notifications also hand over a fallback that shows the message through the tray icon.
 */
#include "framework/facilities.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include "framework/app.h"
#include "framework/trace.h"
#include "framework/tray.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace velmor {

void Notifications::show(const QString& title, const QString& body, std::function<void()> on_click) {
    trace("notification " + title + " | " + body);
    // Where no notification service takes it, the tray icon shows it as a message.
    auto not_shown = [&app = app_, title = title.toStdString(), body = body.toStdString(), on_click] {
        // The tray is looked up when the fallback runs, not when show is called; without one the
        // message is dropped. The limits count UTF-8 bytes, not characters.
        if (TrayIcon* tray = app.tray_by_id("main"))
            tray->show_message(QString::fromStdString(clip_utf8(title, platform::NOTIFICATION_TITLE_BYTES)),
                               QString::fromStdString(clip_utf8(body, platform::NOTIFICATION_BODY_BYTES)), on_click);
    };
    // not_shown already holds its own copy of on_click, so moving the original here leaves both
    // paths with a callback.
    platform::show_notification(app_name_.toStdString(), title.toStdString(), body.toStdString(), std::move(not_shown),
                                std::move(on_click));
}

void Opener::open_url(const QUrl& url) {
    trace("open_url " + url.toString(QUrl::FullyEncoded));
    QDesktopServices::openUrl(url);
}

bool Dialogs::ask(const QString& title, const QString& message, const QString& ok_label, const QString& cancel_label) {
    bool accepted = false;
    auto show = [&] {
        trace("dialog " + title + " | " + message);
        QMessageBox box(QMessageBox::Information, title, message);
        QPushButton* ok = box.addButton(ok_label, QMessageBox::AcceptRole);
        box.addButton(cancel_label, QMessageBox::RejectRole);
        box.exec();
        // Closing the box without pressing the ok button counts as a refusal.
        accepted = box.clickedButton() == ok;
    };
    // A blocking queued call to the caller's own thread would deadlock, so the event-loop thread
    // runs the dialog directly. Another thread waits until it closes, which keeps the lambda's
    // references to this function's locals and arguments valid.
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) show();
    else QMetaObject::invokeMethod(QCoreApplication::instance(), show, Qt::BlockingQueuedConnection);
    return accepted;
}

Autostart::Autostart(std::string app_name, std::string identifier, std::string argument)
    : app_name_(std::move(app_name)), identifier_(std::move(identifier)), argument_(std::move(argument)) {}

Autostart::Result Autostart::is_enabled() const {
    const auto r = platform::logon_entry_enabled(app_name_, identifier_);
    return {r.ok, r.enabled, r.error};
}

namespace {
std::filesystem::path executable_path() {
    // Through UTF-16: a narrow string would be read in the system's code page on Windows.
    return std::filesystem::path(QCoreApplication::applicationFilePath().toStdU16String());
}
}  // namespace

Autostart::Result Autostart::enable() {
    const auto executable = executable_path();
    const auto r = platform::set_logon_entry(app_name_, identifier_, executable, argument_, true);
    return {r.ok, r.enabled, r.error};
}

Autostart::Result Autostart::disable() {
    const auto executable = executable_path();
    // Same entry details as in enable; only the last flag differs.
    const auto r = platform::set_logon_entry(app_name_, identifier_, executable, argument_, false);
    return {r.ok, r.enabled, r.error};
}

}  // namespace velmor
