#pragma once
// What only the operating system offers, behind one small interface of plain types (paths, UTF-8
// text, raw RGBA pixels, a native window handle); turning QImage or QWidget into these is the
// framework's job. platform_windows.cpp is the target's side, compiled and tested here with
// MinGW-w64 under Wine; platform_linux.cpp is the side the program runs on here. This layer
// depends on nothing of the shell above it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::platform {

// One process argument: its text as UTF-8, or nothing when it is not valid Unicode.
using Argument = std::optional<std::string>;

// How a window's title bar is drawn.
enum class WindowTheme { Light, Dark, FollowSystem };

// An image as 4 × width × height bytes of RGBA, rows top to bottom.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
    friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

// The system's handle of a top-level window (Windows: the HWND).
using NativeWindow = std::uintptr_t;

// Writes the message and its source location to standard error, then ends the process at once
// without clean-up (Windows: the fail-fast service, status 0xC0000409; Linux: abort).
[[noreturn]] void fail_fast(std::string_view message, std::source_location where = std::source_location::current());

// The process's arguments, the program path first (Windows: from the UTF-16 command line, where a
// lone surrogate makes an argument invalid; Linux: argv, where bytes that are not UTF-8 do).
std::vector<Argument> command_line_arguments(int argc, char** argv);

// The per-user roaming application data folder (Windows %APPDATA%, Linux $XDG_DATA_HOME) and the
// local one under which the web view keeps its profile.
std::optional<std::filesystem::path> roaming_data_folder();
std::optional<std::filesystem::path> local_data_folder();

// The user's download folder (Windows: the Downloads known folder; Linux: XDG_DOWNLOAD_DIR of the
// user's directories file, else Downloads in the home folder). It may not exist yet.
std::optional<std::filesystem::path> downloads_folder();

// The executable's own icon (Windows: icon group resource 32512) at the system's standard icon
// size, or nothing where the system has none (Linux) or it cannot be read.
std::optional<RgbaImage> executable_icon();

// The per-user logon entry of the application `app_name` (Windows: a value of the Run key) that
// starts `executable` with exactly one argument. Errors come back as text.
struct LogonEntryResult {
    bool ok;
    bool enabled;
    std::string error;
};
LogonEntryResult logon_entry_enabled(std::string_view app_name, std::string_view identifier);
LogonEntryResult set_logon_entry(std::string_view app_name, std::string_view identifier,
                                 const std::filesystem::path& executable, std::string_view argument, bool enable);

// The mark on the window's taskbar button (Windows: the taskbar overlay icon); no image removes it.
// False where the system has no such mark (Linux) or it could not be set.
bool set_taskbar_overlay(NativeWindow window, const RgbaImage* overlay);

// The title bar's theme (Windows: immersive dark mode; Linux: the window manager decides).
void set_window_theme(NativeWindow window, WindowTheme theme);

// The longest title and body, in UTF-8 bytes, that a notification carries (see clip_utf8).
inline constexpr std::size_t NOTIFICATION_TITLE_BYTES = 256;
inline constexpr std::size_t NOTIFICATION_BODY_BYTES = 4096;

// Hands a desktop notification to the system's notification service, its title and body clipped
// and, where the service reads markup, escaped. `clicked` runs on the calling thread's event loop
// when the user clicks the notification. When none takes it (no
// service answers, or the system has none), `not_shown` runs, at once or later on the calling
// thread's event loop, so that the caller can show it another way.
void show_notification(std::string_view app_name, std::string_view title, std::string_view body,
                       std::function<void()> not_shown, std::function<void()> clicked = {});

}  // namespace velmor::platform
