#pragma once
// Text checks shared by every layer: the command line, the theme file and the update bucket file.
#include <string_view>

namespace velmor {

// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Trims Unicode white space (the White_Space property) at both ends of valid UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace velmor
