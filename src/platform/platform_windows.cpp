// The Windows side of the platform layer. Built only for Windows (see src/CMakeLists.txt).
#include "platform/platform.h"

#include <windows.h>
#include <dwmapi.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <QImage>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#pragma comment(lib, "dwmapi.lib")

namespace velmor::platform {

namespace fs = std::filesystem;

namespace {

constexpr wchar_t RUN_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(length, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
    return out;
}

std::optional<std::string> narrow_checked(const wchar_t* text) {
    // Lone surrogates cannot become UTF-8.
    const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::nullopt;
    std::string out(length - 1, '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, out.data(), length, nullptr, nullptr);
    return out;
}

std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, &path))) return std::nullopt;
    fs::path result(path);
    CoTaskMemFree(path);
    return result;
}

std::string last_error_text(LSTATUS status) {
    char buffer[512] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(status), 0,
                   buffer, sizeof buffer, nullptr);
    return buffer;
}

HICON icon_from_image(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    HBITMAP colour = CreateBitmap(argb.width(), argb.height(), 1, 32, argb.constBits());
    HBITMAP mask = CreateBitmap(argb.width(), argb.height(), 1, 1, nullptr);
    ICONINFO info{TRUE, 0, 0, mask, colour};
    HICON icon = CreateIconIndirect(&info);
    DeleteObject(colour);
    DeleteObject(mask);
    return icon;
}

}  // namespace

void fail_fast(std::string_view message, std::source_location where) {
    std::fprintf(stderr, "%.*s at %s:%u\n", static_cast<int>(message.size()), message.data(), where.file_name(),
                 static_cast<unsigned>(where.line()));
    std::fflush(stderr);
    __fastfail(FAST_FAIL_FATAL_APP_EXIT);  // STATUS_STACK_BUFFER_OVERRUN, no clean-up
}

std::vector<PlatformArgument> command_line_arguments(int, char**) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<PlatformArgument> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(narrow_checked(wide[i]));
    LocalFree(wide);
    return arguments;
}

std::optional<fs::path> roaming_data_folder() { return known_folder(FOLDERID_RoamingAppData); }
std::optional<fs::path> local_data_folder() { return known_folder(FOLDERID_LocalAppData); }

std::optional<QImage> default_window_icon(const std::optional<std::string>&) {
    int width = GetSystemMetrics(SM_CXICON);
    int height = GetSystemMetrics(SM_CYICON);
    if (width < 1) width = 32;
    if (height < 1) height = 32;
    HICON icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512), IMAGE_ICON, width,
                                               height, LR_DEFAULTCOLOR));
    if (!icon) return std::nullopt;
    ICONINFO info{};
    std::optional<QImage> result;
    if (GetIconInfo(icon, &info) && info.hbmColor) {
        BITMAPINFO header{};
        header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        header.bmiHeader.biWidth = width;
        header.bmiHeader.biHeight = -height;  // rows top to bottom
        header.bmiHeader.biPlanes = 1;
        header.bmiHeader.biBitCount = 32;
        header.bmiHeader.biCompression = BI_RGB;
        QImage image(width, height, QImage::Format_RGBA8888);
        std::vector<unsigned char> bgra(static_cast<std::size_t>(width) * height * 4);
        HDC dc = GetDC(nullptr);
        if (GetDIBits(dc, info.hbmColor, 0, height, bgra.data(), &header, DIB_RGB_COLORS) == height) {
            bool any_alpha = false;
            for (std::size_t i = 3; i < bgra.size(); i += 4) any_alpha = any_alpha || bgra[i] != 0;
            std::vector<unsigned char> mask(bgra.size());
            if (!any_alpha) GetDIBits(dc, info.hbmMask, 0, height, mask.data(), &header, DIB_RGB_COLORS);
            for (int y = 0; y < height; ++y) {
                uchar* row = image.scanLine(y);
                for (int x = 0; x < width; ++x) {
                    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
                    row[x * 4 + 0] = bgra[i + 2];
                    row[x * 4 + 1] = bgra[i + 1];
                    row[x * 4 + 2] = bgra[i + 0];
                    row[x * 4 + 3] = any_alpha ? bgra[i + 3] : (mask[i] == 0 ? 255 : 0);
                }
            }
            result = image;
        }
        ReleaseDC(nullptr, dc);
    }
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    DestroyIcon(icon);
    return result;
}

LogonEntryResult logon_entry_enabled(std::string_view app_name, std::string_view) {
    HKEY key;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_READ, &key);
    if (status == ERROR_FILE_NOT_FOUND) return {true, false, {}};
    if (status != ERROR_SUCCESS) return {false, false, last_error_text(status)};
    status = RegQueryValueExW(key, widen(app_name).c_str(), nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    if (status == ERROR_FILE_NOT_FOUND) return {true, false, {}};
    if (status != ERROR_SUCCESS) return {false, false, last_error_text(status)};
    return {true, true, {}};
}

LogonEntryResult set_logon_entry(std::string_view app_name, std::string_view, const fs::path& executable,
                                 std::string_view argument, bool enable) {
    HKEY key;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return {false, false, last_error_text(status)};
    const std::wstring name = widen(app_name);
    if (enable) {
        const std::wstring command = L"\"" + executable.wstring() + L"\" " + widen(argument);
        status = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                                static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    } else {
        status = RegDeleteValueW(key, name.c_str());
        if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
    }
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return {false, false, last_error_text(status)};
    return {true, enable, {}};
}

void set_taskbar_overlay(QWidget* window, const QImage& overlay, const QImage&) {
    if (!window) return;
    ITaskbarList3* taskbar = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&taskbar)))) return;
    if (SUCCEEDED(taskbar->HrInit())) {
        const HWND hwnd = reinterpret_cast<HWND>(window->winId());
        HICON icon = overlay.isNull() ? nullptr : icon_from_image(overlay);
        taskbar->SetOverlayIcon(hwnd, icon, L"");
        if (icon) DestroyIcon(icon);
    }
    taskbar->Release();
}

void set_window_theme(QWidget* window, WindowTheme theme) {
    if (!window) return;
    BOOL dark = FALSE;
    if (theme == WindowTheme::Dark) dark = TRUE;
    else if (theme == WindowTheme::FollowSystem) {
        DWORD light = 1, size = sizeof light;
        RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
        dark = light == 0;
    }
    constexpr DWORD DWMWA_USE_IMMERSIVE_DARK_MODE = 20;
    DwmSetWindowAttribute(reinterpret_cast<HWND>(window->winId()), DWMWA_USE_IMMERSIVE_DARK_MODE, &dark, sizeof dark);
}

bool show_system_notification(const QString&, const QString&, const QString&) {
    return false;  // the tray icon's balloon shows it (Notifications falls back to it)
}

}  // namespace velmor::platform
