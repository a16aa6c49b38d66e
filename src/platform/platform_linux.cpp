#include "platform/platform.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>
#include <QWidget>
#include <QPainter>
#include <QPixmap>
#include <QIcon>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velmor::platform {

namespace fs = std::filesystem;

void fail_fast(std::string_view message, std::source_location where) {
    std::fprintf(stderr, "%.*s at %s:%u\n", static_cast<int>(message.size()), message.data(), where.file_name(),
                 static_cast<unsigned>(where.line()));
    std::fflush(stderr);
    std::abort();
}

std::vector<PlatformArgument> command_line_arguments(int argc, char** argv) {
    std::vector<PlatformArgument> arguments;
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

}  // namespace

std::optional<fs::path> roaming_data_folder() { return xdg_folder("XDG_DATA_HOME", ".local/share"); }
std::optional<fs::path> local_data_folder() { return xdg_folder("XDG_DATA_HOME", ".local/share"); }

std::optional<QImage> default_window_icon(const std::optional<std::string>& fallback_png) {
    if (!fallback_png) return std::nullopt;
    QImage image;
    if (!image.loadFromData(reinterpret_cast<const uchar*>(fallback_png->data()), static_cast<int>(fallback_png->size())))
        return std::nullopt;
    constexpr int standard_icon_size = 32;
    return image.scaled(standard_icon_size, standard_icon_size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGBA8888);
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

void set_taskbar_overlay(QWidget* window, const QImage& overlay, const QImage& base_icon) {
    if (!window) return;
    if (base_icon.isNull()) return;
    QImage icon = base_icon.convertToFormat(QImage::Format_RGBA8888);
    if (!overlay.isNull()) {
        // Painted over the bottom right quarter, as the taskbar would show the overlay.
        QPainter painter(&icon);
        const int size = icon.width() / 2;
        painter.drawImage(QRect(icon.width() - size, icon.height() - size, size, size), overlay);
    }
    window->setWindowIcon(QIcon(QPixmap::fromImage(icon)));
}

void set_window_theme(QWidget*, WindowTheme) {
    // Window managers draw the title bar from the desktop theme; there is nothing to ask for here.
}

bool show_system_notification(const QString& app_name, const QString& title, const QString& body) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                       "org.freedesktop.Notifications", "Notify");
    call << app_name << quint32(0) << QString() << title << body << QStringList() << QVariantMap() << qint32(-1);
    return bus.send(call);
}

}  // namespace velmor::platform
