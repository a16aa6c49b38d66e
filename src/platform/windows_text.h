#pragma once
// UTF-8 to UTF-16 for the Windows side of the platform layer.
#include <windows.h>

#include <string>
#include <string_view>

namespace velmor::platform::windows {

inline std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
    return out;
}

}  // namespace velmor::platform::windows
