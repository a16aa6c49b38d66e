// The Windows side of the platform layer, run under Wine: the fail-fast exit, the UTF-16 command
// line, the Run key entry, the executable's icon group 32512 and manifest (both built from the
// program's own resource script), icons to and from RGBA, and the taskbar overlay calls.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <cwctype>

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "platform/windows_icons.h"

namespace {

using namespace velmor;
using platform::RgbaImage;

// The tests pass these two flags to run_self as wide literals of the same text, and main compares
// argv[1] with them. A change here must be made in both places, or the child runs the whole test
// suite instead of its small task.
constexpr char CHILD_FAIL_FAST[] = "--child-fail-fast";
constexpr char CHILD_ARGUMENTS[] = "--child-arguments";
constexpr DWORD STATUS_FAST_FAIL = 0xC0000409;  // STATUS_STACK_BUFFER_OVERRUN

// A null module handle stands for the running executable.
std::wstring own_path() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

// One UTF-16 unit needs at most three UTF-8 bytes (a surrogate pair is two units for four bytes),
// so the buffer is large enough for one call and is then cut to the count returned. For an empty
// text the call returns 0, which leaves an empty string.
std::string utf8(const std::wstring& text) {
    std::string out(text.size() * 3, '\0');
    out.resize(static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                                            out.data(), static_cast<int>(out.size()), nullptr, nullptr)));
    return out;
}

// The exit code also stays 0 when the process could not be created; run_self records a test
// failure in that case.
struct ChildResult {
    DWORD exit_code = 0;
    std::string output;  // standard output and standard error together
};

// Runs this test program again with the given command line after its own quoted path.
ChildResult run_self(const std::wstring& arguments) {
    // TRUE makes both pipe handles inheritable. The read end loses that again below, so the child
    // receives only the end it writes to.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    EXPECT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    // CreateProcessW may write into the command line, so it gets a buffer of its own. With no
    // separate application name the program is taken from the first token, and the quotes keep a
    // path with spaces whole.
    std::wstring command = L"\"" + own_path() + L"\" " + arguments;
    PROCESS_INFORMATION process{};
    ChildResult result;
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        ADD_FAILURE() << "CreateProcess failed: " << GetLastError();
        return result;
    }
    // The parent's copy of the write end has to go before reading: ReadFile reports the end of the
    // pipe only once every write handle is closed, so the loop below would otherwise wait forever.
    CloseHandle(write_end);
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &read, nullptr) && read > 0) result.output.append(buffer, read);
    // The wait comes after the output is drained, because a child that fills the pipe blocks until
    // someone reads. The exit code is final only once the process has ended.
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &result.exit_code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    CloseHandle(read_end);
    return result;
}

RgbaImage solid(std::uint32_t size, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    RgbaImage image{size, size, {}};
    for (std::uint32_t i = 0; i < size * size; ++i) image.pixels.insert(image.pixels.end(), {r, g, b, a});
    return image;
}

TEST(FailFast, EndsAtOnceWithTheFastFailStatusAfterNamingTheMessageAndPlace) {
    const ChildResult child = run_self(L"--child-fail-fast");
    EXPECT_EQ(child.exit_code, STATUS_FAST_FAIL);
    // Only the message is passed to fail_fast in main; the " at " and the source file with its
    // line are added to it.
    EXPECT_NE(child.output.find("окно main в app.json at "), std::string::npos) << child.output;
    EXPECT_NE(child.output.find("platform_windows_test.cpp:"), std::string::npos) << child.output;
    EXPECT_EQ(child.output.find("after fail_fast"), std::string::npos) << child.output;  // nothing runs after it
}

TEST(CommandLine, ComesFromTheUtf16CommandLineWithLoneSurrogatesMarkedInvalid) {
    // Each argument is printed as "[text]", or "!" when it is not valid Unicode.
    const ChildResult child = run_self(L"--child-arguments \"a b\" \x0447\x0430\x0442 \xD800x \"\" --hidden");
    EXPECT_EQ(child.exit_code, 0u);
    // The fourth argument is a lone high surrogate followed by "x", so it prints as "!". The empty
    // quoted argument still counts and prints as "[]".
    EXPECT_EQ(child.output, "[--child-arguments][a b][чат]![][--hidden]") << child.output;
}

TEST(LogonEntry, IsTheRunKeyValueStartingTheQuotedProgramWithItsArgument) {
    constexpr char app[] = "Velmor Run key test";
    const std::filesystem::path executable = L"C:\\Program Files\\Velmor\\velmor-desktop.exe";
    ASSERT_TRUE(platform::set_logon_entry(app, "kg.velmor.desktop", executable, "--hidden", true).ok);
    wchar_t value[512] = {};
    // RegGetValueW takes the size in bytes, not characters: 512 two-byte characters make 1024.
    DWORD size = sizeof value;
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                                        L"Velmor Run key test", RRF_RT_REG_SZ, nullptr, value, &size);
    ASSERT_EQ(status, ERROR_SUCCESS);
    // The path holds a space, so the quotes are part of the stored value; without them
    // "C:\Program" could be read as the program.
    EXPECT_EQ(std::wstring(value), L"\"C:\\Program Files\\Velmor\\velmor-desktop.exe\" --hidden");
    EXPECT_TRUE(platform::set_logon_entry(app, "kg.velmor.desktop", executable, "--hidden", false).ok);
    EXPECT_FALSE(platform::logon_entry_enabled(app, "kg.velmor.desktop").enabled);
}

TEST(ExecutableIcon, IsResource32512AtTheSystemIconSize) {
    const auto icon = platform::executable_icon();
    ASSERT_TRUE(icon);
    ASSERT_EQ(icon->width, static_cast<std::uint32_t>(GetSystemMetrics(SM_CXICON)));
    ASSERT_EQ(icon->height, static_cast<std::uint32_t>(GetSystemMetrics(SM_CYICON)));
    // The 32-pixel image of the icon group, as the icon renderer wrote it.
    HRSRC expected_resource = FindResourceW(nullptr, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    ASSERT_TRUE(expected_resource);
    // The pointer leads into the loaded module's own memory, so there is nothing to free.
    const auto* expected = static_cast<const std::uint8_t*>(LockResource(LoadResource(nullptr, expected_resource)));
    // The resource is bare RGBA without a header, 32 × 32 × 4 = 4096 bytes. Equal sizes also keep
    // the loop below within the resource.
    ASSERT_EQ(SizeofResource(nullptr, expected_resource), icon->pixels.size());
    int largest_difference = 0;
    for (std::size_t i = 0; i < icon->pixels.size(); ++i)
        largest_difference = std::max(largest_difference, std::abs(int(icon->pixels[i]) - int(expected[i])));
    // Each channel may be off by one step: 254 for 255 passes, 253 does not.
    EXPECT_LE(largest_difference, 1);
}

TEST(ExecutableIcon, GroupHoldsSixImagesFrom16To256PixelsOf32Bits) {
    HRSRC group = FindResourceW(nullptr, MAKEINTRESOURCEW(platform::windows::APP_ICON_RESOURCE), RT_GROUP_ICON);
    ASSERT_TRUE(group);
#pragma pack(push, 2)
    // Entries lie 14 bytes apart in the resource (4 + 4 + 4 + 2). Default alignment would pad the
    // struct to 16 and misread each entry after the first.
    struct GroupEntry {
        BYTE width, height, colours, reserved;
        WORD planes, bits;
        DWORD bytes;
        WORD id;
    };
    // The fixed part takes 6 bytes, and packing keeps the first entry right behind it instead of
    // at offset 8. The array of one stands for as many entries as count says.
    struct GroupHeader {
        WORD reserved, type, count;
        GroupEntry entries[1];
    };
#pragma pack(pop)
    const auto* header = static_cast<const GroupHeader*>(LockResource(LoadResource(nullptr, group)));
    // Type 1 marks icons; a cursor group has type 2.
    ASSERT_EQ(header->type, 1);
    std::vector<int> sizes;
    for (WORD i = 0; i < header->count; ++i) {
        const GroupEntry& entry = header->entries[i];
        // The width is a single byte, so 256 does not fit and is stored as 0.
        sizes.push_back(entry.width == 0 ? 256 : entry.width);
        EXPECT_EQ(entry.width, entry.height);
        EXPECT_EQ(entry.bits, 32);
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));
}

TEST(Manifest, ActivatesVersion6OfTheCommonControls) {
    // The manifest's dependency redirects comctl32.dll to the side-by-side assembly of version 6;
    // without it the system's own (version 5) copy loads.
    HMODULE controls = LoadLibraryW(L"comctl32.dll");
    ASSERT_TRUE(controls);
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(controls, path, MAX_PATH);
    std::wstring lower(path);
    // Paths on Windows ignore case, so the folder names are compared in lower case.
    for (auto& c : lower) c = static_cast<wchar_t>(towlower(c));
    EXPECT_NE(lower.find(L"\\winsxs\\"), std::wstring::npos);
    // The name ends in "_6.", which pins the major version and leaves the rest of it open.
    EXPECT_NE(lower.find(L"microsoft.windows.common-controls_6595b64144ccf1df_6."), std::wstring::npos)
        << utf8(path);
}

TEST(Icons, RgbaSurvivesTheRoundTripThroughAnIcon) {
    // The image is not square, so swapped sides or rows would show. The half-transparent pixel 10,
    // 20, 30, 128 would come back darker if its colours were left multiplied by alpha.
    RgbaImage image{3, 2, {255, 59, 48, 255, 0, 0, 0, 0, 10, 20, 30, 128, 1, 2, 3, 255, 200, 100, 50, 255, 0, 0, 255, 64}};
    HICON icon = platform::windows::icon_from_rgba(image);
    ASSERT_TRUE(icon);
    const auto back = platform::windows::rgba_from_icon(icon);
    DestroyIcon(icon);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, image);
    // A 2 × 2 image needs 16 bytes and this one has 3, so a null icon is expected.
    EXPECT_FALSE(platform::windows::icon_from_rgba(RgbaImage{2, 2, {1, 2, 3}}));  // too few bytes
}

TEST(Icons, AColourBitmapWithoutAlphaTakesItFromTheMask) {
    // 2 × 1 pixels, no alpha anywhere; the mask clears the left pixel and covers the right one.
    const DWORD colours[2] = {0x00102030, 0x00405060};
    HBITMAP colour = CreateBitmap(2, 1, 1, 32, colours);
    const BYTE mask_rows[2] = {0x40, 0x00};  // one word-aligned row, most significant bit first: 0, 1
    HBITMAP mask = CreateBitmap(2, 1, 1, 1, mask_rows);
    // TRUE asks for an icon rather than a cursor, and the hot spot is then ignored.
    ICONINFO info{TRUE, 0, 0, mask, colour};
    HICON icon = CreateIconIndirect(&info);
    // CreateIconIndirect copies both bitmaps, so the originals can be deleted before the icon is
    // used.
    DeleteObject(colour);
    DeleteObject(mask);
    ASSERT_TRUE(icon);
    const auto image = platform::windows::rgba_from_icon(icon);
    DestroyIcon(icon);
    ASSERT_TRUE(image);
    // The colours stay as they are; mask bit 0 becomes alpha 255 and mask bit 1 becomes alpha 0.
    EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 255, 0x40, 0x50, 0x60, 0}));
}

TEST(TaskbarOverlay, IsSetAndClearedOnARealWindowAsFarAsTheSystemAllows) {
    // STATIC is a window class the system already provides, so none has to be registered.
    HWND window = CreateWindowExW(0, L"STATIC", L"Velmor overlay test", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                  nullptr, nullptr, nullptr);
    ASSERT_TRUE(window) << "no window without a display; run under a virtual X server";
    ShowWindow(window, SW_SHOWNOACTIVATE);
    const RgbaImage dot = solid(32, 255, 59, 48, 255);
    const auto handle = reinterpret_cast<platform::NativeWindow>(window);
    // Wine's taskbar list accepts the calls without drawing an overlay; Windows draws it.
    const bool set = platform::set_taskbar_overlay(handle, &dot);
    const bool cleared = platform::set_taskbar_overlay(handle, nullptr);
    // Whether the system takes overlays is left open; the test asks only that setting and clearing
    // get the same answer.
    EXPECT_EQ(set, cleared);
    std::printf("taskbar overlay calls %s\n", set ? "accepted" : "refused by this system");
    platform::set_window_theme(handle, platform::WindowTheme::Dark);  // must not disturb the window
    EXPECT_TRUE(IsWindow(window));
    DestroyWindow(window);
    EXPECT_FALSE(platform::set_taskbar_overlay(0, &dot));  // no window, nothing to mark
}

}  // namespace

// The child modes are handled before GoogleTest starts, so a child does its one task and never
// runs the tests that would start further children.
int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == CHILD_FAIL_FAST) {
        platform::fail_fast("окно main в app.json");
        // Reached only if fail_fast returns; the parent test would then find this text and an exit
        // code of 0.
        std::puts("after fail_fast");
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == CHILD_ARGUMENTS) {
        // The program path is left out: it differs from run to run.
        const auto arguments = platform::command_line_arguments(argc, argv);
        for (std::size_t i = 1; i < arguments.size(); ++i) {
            // An argument without a value is one that was not valid Unicode.
            if (arguments[i]) std::printf("[%s]", arguments[i]->c_str());
            else std::printf("!");
        }
        return 0;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
