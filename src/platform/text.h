#pragma once
// Text checks shared by every layer: the command line, the theme file and the update bucket file.
#include <cstddef>
#include <string>
#include <string_view>

namespace velmor {

// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Trims Unicode white space (the White_Space property) at both ends of valid UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

// At most `max_bytes` of UTF-8 text, cut at a character boundary with "…" in place of the rest (the
// mark counts towards the limit). A notification's title and body are clipped so: a message of
// megabytes does not fit in one message to the notification service.
std::string clip_utf8(std::string_view text, std::size_t max_bytes);

}  // namespace velmor
