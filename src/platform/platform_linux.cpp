// The Linux side of the platform layer.
#include "platform/platform.h"
#include "platform/text.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStandardPaths>
#include <QStringList>
#include <QVariantMap>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/text.h"

namespace velmor::platform {

namespace fs = std::filesystem;

void fail_fast(std::string_view message, std::source_location where) {
    std::fprintf(stderr, "%.*s at %s:%u\n", static_cast<int>(message.size()), message.data(), where.file_name(),
                 static_cast<unsigned>(where.line()));
    std::fflush(stderr);
    std::abort();
}

std::vector<Argument> command_line_arguments(int argc, char** argv) {
    std::vector<Argument> arguments;
    for (int i = 0; i < argc; ++i) {
        const std::string_view bytes(argv[i]);
        if (is_valid_utf8(bytes)) arguments.emplace_back(std::string(bytes));
        else arguments.emplace_back(std::nullopt);
    }
    return arguments;
}

namespace {

std::optional<fs::path> xdg_folder(const char* variable, const char* fallback_under_home) {
    if (const char* value = std::getenv(variable); value && *value && fs::path(value).is_absolute()) return fs::path(value);
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / fallback_under_home;
    return std::nullopt;
}

fs::path autostart_file(std::string_view identifier) {
    const auto config = xdg_folder("XDG_CONFIG_HOME", ".config");
    return (config ? *config : fs::path(".")) / "autostart" / (std::string(identifier) + ".desktop");
}

// Desktop entry values escape backslashes; Exec arguments with spaces are double-quoted.
std::string exec_quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

QString qt_text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A notification service may read the body as markup, and some read the title so too: message
// text shows as typed, never as a link or a tag.
QString notification_text(std::string_view raw, std::size_t max_bytes) {
    QString text = qt_text(clip_utf8(raw, max_bytes));
    text.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;");
    return text;
}

}  // namespace

// Clicks on the notifications this process showed, as the notification service reports them: one
// listener per process, and a callback per shown notification until it is clicked or closed.
class NotificationClicks : public QObject {
    Q_OBJECT
public:
    static NotificationClicks& on(QDBusConnection bus) {
        static NotificationClicks* clicks = new NotificationClicks(bus);  // lives as long as the process
        return *clicks;
    }
    void expect(quint32 id, std::function<void()> clicked) { pending_[id] = std::move(clicked); }

private slots:
    void action_invoked(quint32 id, const QString& action) {
        const auto found = pending_.find(id);
        if (found == pending_.end() || action != QLatin1String("default")) return;
        const std::function<void()> clicked = std::move(found->second);
        pending_.erase(found);
        clicked();
    }
    void closed(quint32 id, quint32) { pending_.erase(id); }

private:
    explicit NotificationClicks(QDBusConnection bus) {
        const QString service = QStringLiteral("org.freedesktop.Notifications");
        const QString path = QStringLiteral("/org/freedesktop/Notifications");
        bus.connect(service, path, service, QStringLiteral("ActionInvoked"), this, SLOT(action_invoked(quint32, QString)));
        bus.connect(service, path, service, QStringLiteral("NotificationClosed"), this, SLOT(closed(quint32, quint32)));
    }
    std::map<quint32, std::function<void()>> pending_;
};

std::optional<fs::path> roaming_data_folder() { return xdg_folder("XDG_DATA_HOME", ".local/share"); }
std::optional<fs::path> local_data_folder() { return xdg_folder("XDG_DATA_HOME", ".local/share"); }

std::optional<fs::path> downloads_folder() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty()) return std::nullopt;
    return fs::path(folder.toStdString());
}

std::optional<RgbaImage> executable_icon() {
    return std::nullopt;  // an ELF file carries no icon; the framework uses the embedded brand image
}

LogonEntryResult logon_entry_enabled(std::string_view, std::string_view identifier) {
    std::error_code error;
    const bool exists = fs::exists(autostart_file(identifier), error);
    if (error) return {false, false, error.message()};
    return {true, exists, {}};
}

LogonEntryResult set_logon_entry(std::string_view app_name, std::string_view identifier, const fs::path& executable,
                                 std::string_view argument, bool enable) {
    const fs::path file = autostart_file(identifier);
    std::error_code error;
    if (!enable) {
        fs::remove(file, error);
        if (error) return {false, false, error.message()};
        return {true, false, {}};
    }
    fs::create_directories(file.parent_path(), error);
    if (error) return {false, false, error.message()};
    std::ostringstream entry;
    entry << "[Desktop Entry]\nType=Application\nName=" << app_name << "\nExec=" << exec_quote(executable.string())
          << ' ' << argument << "\nX-GNOME-Autostart-enabled=true\n";
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << entry.str();
    out.close();
    if (!out) return {false, false, "cannot write " + file.string()};
    return {true, true, {}};
}

bool set_taskbar_overlay(NativeWindow, const RgbaImage*) {
    return false;  // no taskbar overlay in the X11 desktops' protocols
}

void set_window_theme(NativeWindow, WindowTheme) {
    // Window managers draw the title bar from the desktop theme; there is nothing to ask for here.
}

void show_notification(std::string_view app_name, std::string_view title, std::string_view body,
                       std::function<void()> not_shown, std::function<void()> clicked) {
    // A message sent on the bus is not yet a notification shown: only the service's reply (the
    // notification's id) says that one took it. No bus, no service, or an error reply: not shown.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        not_shown();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                       "org.freedesktop.Notifications", "Notify");
    // The "default" action is the click on the notification itself; it shows no button.
    call << qt_text(app_name) << quint32(0) << QString() << notification_text(title, NOTIFICATION_TITLE_BYTES)
         << notification_text(body, NOTIFICATION_BODY_BYTES) << QStringList{QStringLiteral("default"), QString()}
         << QVariantMap() << qint32(-1);
    NotificationClicks& clicks = NotificationClicks::on(bus);
    constexpr int reply_timeout_ms = 5000;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, reply_timeout_ms));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                     [not_shown = std::move(not_shown), clicked = std::move(clicked), &clicks](QDBusPendingCallWatcher* done) {
        const QDBusPendingReply<quint32> reply = *done;
        if (reply.isError()) not_shown();
        else if (clicked) clicks.expect(reply.value(), clicked);
        done->deleteLater();
    });
}

}  // namespace velmor::platform

#include "platform_linux.moc"
