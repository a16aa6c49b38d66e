// The Windows side of the platform layer: plain Win32, no Qt. Compiled with MinGW-w64 and tested
// under Wine here (tests/platform); the Qt build for Windows links it in place of the Linux side.
#include "platform/platform.h"

#include <windows.h>
#include <dwmapi.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <cstdlib>

#include "platform/windows_icons.h"
#include "platform/windows_text.h"

namespace velmor::platform {

namespace fs = std::filesystem;

namespace {

// Relative to HKEY_CURRENT_USER, where both logon functions open it, so the entry belongs to the
// signed-in user alone.
constexpr wchar_t RUN_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

using windows::widen;

// UTF-8 of a UTF-16 text, or nothing when it holds a lone surrogate.
std::optional<std::string> narrow_checked(const wchar_t* text) {
    // This first call only measures. With -1 as the source length the count includes the
    // terminating zero: "é" gives 3, so `out` gets 2 bytes. The flag makes a lone surrogate fail
    // with 0 instead of turning into U+FFFD.
    const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(length - 1), '\0');
    // Writes `length` bytes, one more than out.size(); the last is a zero that lands on the
    // string's own terminator.
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, out.data(), length, nullptr, nullptr);
    return out;
}

std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, &path))) return std::nullopt;
    fs::path result(path);
    // The shell allocated the path for the caller, so it is freed here, after `result` has copied
    // it.
    CoTaskMemFree(path);
    return result;
}

std::string error_text(DWORD status) {
    wchar_t buffer[512] = {};
    // IGNORE_INSERTS leaves placeholders such as %1 in the message as they are; no arguments are
    // passed to fill them.
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, status, 0, buffer,
                   static_cast<DWORD>(std::size(buffer)), nullptr);
    std::string text = narrow_checked(buffer).value_or("");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    // A status without a system message still gives readable text: 5 would become "error 5".
    return text.empty() ? "error " + std::to_string(status) : text;
}

HWND hwnd(NativeWindow window) { return reinterpret_cast<HWND>(window); }

}  // namespace

namespace windows {

HICON icon_from_rgba(const RgbaImage& image) {
    // The size check keeps the copy loop inside both buffers. The product is taken in 64 bits:
    // 65536 × 16384 pixels need 4294967296 bytes, which would wrap to 0 in 32.
    if (image.width == 0 || image.height == 0 || image.pixels.size() != 4ull * image.width * image.height)
        return nullptr;
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = static_cast<LONG>(image.width);
    header.bV5Height = -static_cast<LONG>(image.height);  // rows top to bottom
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    // These masks describe a pixel as 0xAARRGGBB, which lies in memory as B, G, R, A. The V5
    // header is used because it has a field for the alpha mask.
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC dc = GetDC(nullptr);
    HBITMAP colour = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, dc);
    if (!colour) return nullptr;
    // The bitmap owns this memory. Rows of 32-bit pixels need no padding, so one running index
    // fits both buffers; opaque red 255, 0, 0, 255 is stored as 0, 0, 255, 255.
    auto* bgra = static_cast<std::uint8_t*>(bits);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        bgra[i + 0] = image.pixels[i + 2];
        bgra[i + 1] = image.pixels[i + 1];
        bgra[i + 2] = image.pixels[i + 0];
        bgra[i + 3] = image.pixels[i + 3];
    }
    // With an alpha channel in the colour bitmap the mask is not used for drawing, but must exist.
    HBITMAP mask = CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, nullptr);
    ICONINFO info{TRUE, 0, 0, mask, colour};
    HICON icon = CreateIconIndirect(&info);
    // CreateIconIndirect copies both bitmaps, so they are deleted here whether or not it
    // succeeded.
    DeleteObject(colour);
    DeleteObject(mask);
    return icon;
}

std::optional<RgbaImage> rgba_from_icon(HICON icon) {
    ICONINFO info{};
    // GetIconInfo hands out new copies of the bitmaps, which every path below must reach the end
    // to delete; `icon` itself stays the caller's.
    if (!GetIconInfo(icon, &info)) return std::nullopt;
    std::optional<RgbaImage> result;
    BITMAP colour_bitmap{};
    if (info.hbmColor && GetObjectW(info.hbmColor, sizeof colour_bitmap, &colour_bitmap) && colour_bitmap.bmWidth > 0 &&
        colour_bitmap.bmHeight > 0) {
        const int width = colour_bitmap.bmWidth;
        const int height = colour_bitmap.bmHeight;
        BITMAPINFO header{};
        header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        header.bmiHeader.biWidth = width;
        header.bmiHeader.biHeight = -height;  // rows top to bottom
        header.bmiHeader.biPlanes = 1;
        header.bmiHeader.biBitCount = 32;
        header.bmiHeader.biCompression = BI_RGB;
        std::vector<std::uint8_t> bgra(std::size_t{4} * static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        HDC dc = GetDC(nullptr);
        // The result is the number of rows copied, so anything but the full height counts as a
        // failed read and leaves `result` empty.
        if (GetDIBits(dc, info.hbmColor, 0, height, bgra.data(), &header, DIB_RGB_COLORS) == height) {
            bool any_alpha = false;
            // Icons without an alpha channel have 0 in every fourth byte and would come out wholly
            // transparent. One non-zero value is enough for the alpha to be taken as it stands.
            for (std::size_t i = 3; i < bgra.size(); i += 4) any_alpha = any_alpha || bgra[i] != 0;
            std::vector<std::uint8_t> mask(bgra.size());
            // The same header expands the one-bit mask to 32 bits per pixel, so it can share the
            // index `i`: a clear bit reads as 0 and becomes alpha 255, a set bit reads as 255 and
            // becomes alpha 0.
            if (!any_alpha) GetDIBits(dc, info.hbmMask, 0, height, mask.data(), &header, DIB_RGB_COLORS);
            RgbaImage image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
            image.pixels.resize(bgra.size());
            for (std::size_t i = 0; i < bgra.size(); i += 4) {
                image.pixels[i + 0] = bgra[i + 2];
                image.pixels[i + 1] = bgra[i + 1];
                image.pixels[i + 2] = bgra[i + 0];
                image.pixels[i + 3] = any_alpha ? bgra[i + 3] : (mask[i] == 0 ? 255 : 0);
            }
            result = std::move(image);
        }
        ReleaseDC(nullptr, dc);
    }
    // Without a colour bitmap the icon is monochrome, which the program does not use.
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    return result;
}

}  // namespace windows

void fail_fast(std::string_view message, std::source_location where) {
    // The precision bounds the output because a string_view need not end in a zero.
    std::fprintf(stderr, "%.*s at %s:%u\n", static_cast<int>(message.size()), message.data(), where.file_name(),
                 static_cast<unsigned>(where.line()));
    // Must come before the interrupt, which ends the process without flushing any stream.
    std::fflush(stderr);
    // __fastfail: no handler runs, no clean-up; the process ends with STATUS_STACK_BUFFER_OVERRUN.
    constexpr unsigned FAST_FAIL_FATAL_APP_EXIT_CODE = 7;
    asm volatile("int $0x29" : : "c"(FAST_FAIL_FATAL_APP_EXIT_CODE) : "memory");
    __builtin_unreachable();
}

// The parameters are ignored because a narrow argv has already lost characters outside the ANSI
// code page. An invalid argument keeps its place as an empty optional, so later positions do not
// shift. If the split fails the list is empty, without even the program path.
std::vector<Argument> command_line_arguments(int, char**) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<Argument> arguments;
    if (!wide) return arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(narrow_checked(wide[i]));
    // One block holds the pointer array and all its strings, so a single call frees them, after
    // they have been converted.
    LocalFree(wide);
    return arguments;
}

std::optional<fs::path> roaming_data_folder() { return known_folder(FOLDERID_RoamingAppData); }
std::optional<fs::path> local_data_folder() { return known_folder(FOLDERID_LocalAppData); }
std::optional<fs::path> downloads_folder() { return known_folder(FOLDERID_Downloads); }

std::optional<RgbaImage> executable_icon() {
    int width = GetSystemMetrics(SM_CXICON);
    int height = GetSystemMetrics(SM_CYICON);
    if (width < 1) width = 32;
    if (height < 1) height = 32;
    // Loaded without LR_SHARED, the icon is this function's own and has to be destroyed once its
    // pixels are copied.
    HICON icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(windows::APP_ICON_RESOURCE),
                                               IMAGE_ICON, width, height, LR_DEFAULTCOLOR));
    if (!icon) return std::nullopt;
    auto image = windows::rgba_from_icon(icon);
    DestroyIcon(icon);
    return image;
}

// Looks only for a value named `app_name`, not at the command stored in it, so an entry that
// starts another path also counts as enabled. A missing key or value means "not enabled", not an
// error.
LogonEntryResult logon_entry_enabled(std::string_view app_name, std::string_view) {
    HKEY key;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_READ, &key);
    if (status == ERROR_FILE_NOT_FOUND) return {true, false, {}};
    if (status != ERROR_SUCCESS) return {false, false, error_text(status)};
    status = RegQueryValueExW(key, widen(app_name).c_str(), nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    if (status == ERROR_FILE_NOT_FOUND) return {true, false, {}};
    if (status != ERROR_SUCCESS) return {false, false, error_text(status)};
    return {true, true, {}};
}

LogonEntryResult set_logon_entry(std::string_view app_name, std::string_view, const fs::path& executable,
                                 std::string_view argument, bool enable) {
    HKEY key;
    // Opens the key or creates it if absent. KEY_SET_VALUE covers both writing and deleting a
    // value.
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return {false, false, error_text(status)};
    const std::wstring name = widen(app_name);
    if (enable) {
        // The program path quoted (it may hold spaces), then the one argument.
        const std::wstring command = L"\"" + executable.wstring() + L"\" " + widen(argument);
        // The size is in bytes and includes the terminator: "C:\a.exe" in its quotes, a space and
        // -x make 13 characters, so 28 bytes. An existing value is overwritten.
        status = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                                static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    } else {
        status = RegDeleteValueW(key, name.c_str());
        // Removing an entry that is not there is a success, so disabling twice does no harm.
        if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
    }
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return {false, false, error_text(status)};
    return {true, enable, {}};
}

bool set_taskbar_overlay(NativeWindow window, const RgbaImage* overlay) {
    if (!window) return false;
    // Fails if the thread already joined COM in another mode; COM is still usable then, so the
    // result only decides whether to uninitialize.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ITaskbarList3* taskbar = nullptr;
    bool set = false;
    if (SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&taskbar)))) {
        if (SUCCEEDED(taskbar->HrInit())) {
            // A null icon removes the mark. An overlay that cannot be converted leaves the current
            // mark alone and returns false.
            HICON icon = overlay ? windows::icon_from_rgba(*overlay) : nullptr;
            // The taskbar copies the icon; the description is what screen readers announce.
            if (!overlay || icon) set = SUCCEEDED(taskbar->SetOverlayIcon(hwnd(window), icon, L""));
            if (icon) DestroyIcon(icon);
        }
        taskbar->Release();
    }
    // Balances only a successful initialization, and comes after Release because the interface
    // must not outlive COM.
    if (SUCCEEDED(com)) CoUninitialize();
    return set;
}

void set_window_theme(NativeWindow window, WindowTheme theme) {
    if (!window) return;
    BOOL dark = FALSE;
    if (theme == WindowTheme::Dark) {
        dark = TRUE;
    } else if (theme == WindowTheme::FollowSystem) {
        // Starts at 1 so that an unreadable setting gives a light title bar.
        DWORD light = 1;
        DWORD size = sizeof light;
        RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
        dark = light == 0;
    }
    constexpr DWORD DWMWA_USE_IMMERSIVE_DARK_MODE = 20;
    // Also called with FALSE, so that going back to Light undoes an earlier dark bar.
    DwmSetWindowAttribute(hwnd(window), DWMWA_USE_IMMERSIVE_DARK_MODE, &dark, sizeof dark);
}

// Runs `not_shown` before returning, on the calling thread. It is called unchecked, so it must not
// be empty.
void show_notification(std::string_view, std::string_view, std::string_view, std::function<void()> not_shown,
                       std::function<void()>) {
    not_shown();  // the framework shows it as the tray icon's balloon, whose click it hears itself
}

}  // namespace velmor::platform
