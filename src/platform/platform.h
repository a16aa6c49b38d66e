#pragma once
// What only the operating system offers, behind one small interface. platform_windows.cpp is the
// target's side; platform_linux.cpp is the side this project is built and tested on.
#include <QImage>
#include <QString>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command_line.h"
#include "native/theme.h"

class QWidget;

namespace velmor::platform {

// Writes the message and its source location to standard error, then ends the process at once
// without clean-up (Windows: the fail-fast service, status 0xC0000409; Linux: abort).
[[noreturn]] void fail_fast(std::string_view message, std::source_location where = std::source_location::current());

// The process's arguments, the program path first; an argument that is not valid Unicode is empty.
std::vector<PlatformArgument> command_line_arguments(int argc, char** argv);

// The per-user roaming application data folder (Windows %APPDATA%, Linux $XDG_DATA_HOME) and the
// local one under which the web view keeps its profile.
std::optional<std::filesystem::path> roaming_data_folder();
std::optional<std::filesystem::path> local_data_folder();

// The executable's own icon at the system's standard icon size as RGBA, or nothing.
// `fallback_png` is the embedded brand image that stands in for the icon resource where the system
// has no such resource (Linux).
std::optional<QImage> default_window_icon(const std::optional<std::string>& fallback_png);

// The per-user logon entry that starts `executable` with exactly the given argument.
// Errors are returned as text.
struct LogonEntryResult {
    bool ok;
    bool enabled;
    std::string error;
};
LogonEntryResult logon_entry_enabled(std::string_view app_name, std::string_view identifier);
LogonEntryResult set_logon_entry(std::string_view app_name, std::string_view identifier,
                                 const std::filesystem::path& executable, std::string_view argument, bool enable);

// The red mark on the window's taskbar button (Windows: the taskbar overlay icon; Linux: the window
// icon with the mark painted on). An empty image removes it.
void set_taskbar_overlay(QWidget* window, const QImage& overlay, const QImage& base_icon);

// The title bar's theme (Windows: immersive dark mode; Linux: the window manager decides).
void set_window_theme(QWidget* window, WindowTheme theme);

// A desktop notification; false when the system has no way to show one.
bool show_system_notification(const QString& app_name, const QString& title, const QString& body);

}  // namespace velmor::platform
