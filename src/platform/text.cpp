/*
 * Checks, trims and shortens UTF-8 by working on its bytes directly, independent of the locale.
 * The validity check accepts arbitrary bytes, while trimming decodes without bounds checks and so
 * needs text that would pass it. Trimming returns a view into the caller's buffer, which must
 * outlive the result; clipping returns a new string.
 */
#include "platform/text.h"

#include <cstddef>

namespace velmor {

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t length;
        char32_t code;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { length = 2; code = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { length = 3; code = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { length = 4; code = c & 0x07; }
        else return false;
        // A sequence cut off by the end is invalid; checked first so the loop stays in bounds.
        if (i + length > bytes.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Reject overlong forms, surrogates and values past U+10FFFF.
        static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // C0 AF decodes to 0x2F, below the two-byte minimum 0x80; ED A0 80 decodes to the
        // surrogate 0xD800.
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

namespace {

// Decodes the code point that starts at `i`; the text is known to be valid UTF-8.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& length) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) { length = 1; return c; }
    length = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    // Keeps the lead byte's payload bits: for length 3, 0xFF >> 4 is 0x0F.
    char32_t code = c & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return code;
}

bool is_unicode_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t length;
        if (!is_unicode_whitespace(decode_at(text, begin, length))) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // `begin` bounds the walk, so text that is all white space ends as an empty view.
        std::size_t start = end - 1;  // walk back to the lead byte of the last code point
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t length;
        if (!is_unicode_whitespace(decode_at(text, start, length))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string clip_utf8(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    constexpr std::string_view mark = "\u2026";
    if (max_bytes < mark.size()) return {};
    // "abcéfgh" is 8 bytes; with a limit of 7, `end` starts at 4, inside "é", and steps back to 3,
    // giving "abc…" in 6 bytes.
    std::size_t end = max_bytes - mark.size();
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;  // not inside a character
    return std::string(text.substr(0, end)) + std::string(mark);
}

}  // namespace velmor
