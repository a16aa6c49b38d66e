/*
 * Answers a page's request path from the embedded asset table. serve_asset drives the rest: it
 * decodes the path, tries a fixed list of table keys, types the first one that yields bytes and
 * builds its security policy. For an HTML key the policy gains the page's script digests and is
 * also written into the document, while other bodies keep their bytes. No state is held between
 * requests.
 */
#include "context/asset_serving.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace velmor {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string_view extension_of(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

bool starts_with_bytes(std::string_view bytes, std::size_t offset, std::string_view magic) {
    return bytes.size() >= offset + magic.size() && bytes.substr(offset, magic.size()) == magic;
}

using namespace std::string_view_literals;

// Known file signatures, most specific first.
std::optional<std::string> type_by_signature(std::string_view b) {
    if (starts_with_bytes(b, 0, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
    if (starts_with_bytes(b, 0, "\xFF\xD8\xFF"sv)) return "image/jpeg";
    if (starts_with_bytes(b, 0, "GIF87a"sv) || starts_with_bytes(b, 0, "GIF89a"sv)) return "image/gif";
    // RIFF is a container shared by several formats. Bytes 4 to 7 hold its length, so the format
    // name at offset 8 has to decide.
    if (starts_with_bytes(b, 0, "RIFF"sv) && starts_with_bytes(b, 8, "WEBP"sv)) return "image/webp";
    if (starts_with_bytes(b, 0, "RIFF"sv) && starts_with_bytes(b, 8, "WAVE"sv)) return "audio/x-wav";
    // The sv suffix keeps the zero bytes. As a plain C string this signature would end before its
    // first byte and match everything.
    if (starts_with_bytes(b, 0, "\x00\x00\x01\x00"sv)) return "image/vnd.microsoft.icon";
    if (starts_with_bytes(b, 0, "BM"sv) && b.size() >= 14) return "image/bmp";
    // The literal is split because a hex escape takes in every hex digit that follows, and the "a"
    // of "asm" would become part of it.
    if (starts_with_bytes(b, 0, "\x00" "asm"sv)) return "application/wasm";
    if (starts_with_bytes(b, 0, "\x00\x01\x00\x00\x00"sv) || starts_with_bytes(b, 0, "OTTO"sv)) return "application/font-sfnt";
    if (starts_with_bytes(b, 0, "wOFF"sv) || starts_with_bytes(b, 0, "wOF2"sv)) return "application/font-woff";
    if (starts_with_bytes(b, 0, "%PDF"sv)) return "application/pdf";
    if (starts_with_bytes(b, 0, "PK\x03\x04"sv)) return "application/zip";
    if (starts_with_bytes(b, 0, "\x1F\x8B"sv)) return "application/gzip";
    if (starts_with_bytes(b, 4, "ftyp"sv)) return "video/mp4";
    if (starts_with_bytes(b, 0, "\x1A\x45\xDF\xA3"sv)) return "video/webm";
    if (starts_with_bytes(b, 0, "OggS"sv)) return "audio/ogg";
    if (starts_with_bytes(b, 0, "ID3"sv)) return "audio/mpeg";
    return std::nullopt;
}

std::string type_by_extension(std::string_view extension) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> types{{
        {"js", "text/javascript"}, {"mjs", "text/javascript"}, {"css", "text/css"}, {"less", "text/css"},
        {"sass", "text/css"}, {"styl", "text/css"}, {"html", "text/html"}, {"json", "application/json"},
        {"jsonld", "application/ld+json"}, {"svg", "image/svg+xml"}, {"txt", "text/plain"},
        {"ico", "image/vnd.microsoft.icon"}, {"csv", "text/csv"}, {"mp4", "video/mp4"},
        {"rtf", "application/rtf"}, {"bin", "application/octet-stream"},
    }};
    for (const auto& [ext, type] : types)
        if (ext == extension) return std::string(type);
    // Never a page: a page gets the security policy and the bridge only when it is a ".html" entry.
    return "application/octet-stream";
}

// Each character is handled once, so the "&" of an inserted entity is not escaped again. Single
// quotes, as in 'self', may stay because with_policy_meta puts the value in double quotes.
std::string html_attribute_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string_view trim_ascii(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "a%20b" gives "a b", while "50%" and "%4" stay as they are. One pass only: "%2520"
        // becomes "%20" and no further.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string content_type_for(std::string_view path, std::string_view bytes) {
    const std::string_view extension = extension_of(path);
    if (extension == "svg") return "image/svg+xml";
    if (auto by_signature = type_by_signature(bytes); by_signature && *by_signature != "text/plain")
        return *by_signature;
    return type_by_extension(extension);
}

// With the policy "default-src 'self'; script-src 'self';" and the digest "'sha256-x'" the result
// is "default-src 'self'; script-src 'self' 'sha256-x'". Digests go in as given, so they must
// already carry their quotes. Empty directives and a trailing semicolon disappear in the
// re-joining.
std::string policy_with_digests(std::string_view policy, const std::vector<std::string>& digests) {
    std::string out;
    bool first = true;
    bool script_src_seen = false;
    std::size_t start = 0;
    while (start <= policy.size()) {
        auto end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        const std::string_view directive = trim_ascii(policy.substr(start, end - start));
        // Must come before the empty check, or its `continue` would loop forever. After the last
        // directive `end` is the policy's size, so `start` passes it and the loop stops.
        start = end + 1;
        if (directive.empty()) continue;
        std::string part(directive);
        // The space after the name keeps longer names such as script-src-elem from matching.
        const bool is_script_src = directive == "script-src" || directive.starts_with("script-src ");
        if (is_script_src) {
            script_src_seen = true;
            for (const auto& digest : digests) part += " " + digest;
        }
        if (!first) out += "; ";
        out += part;
        first = false;
    }
    if (!script_src_seen && !digests.empty()) {
        if (!first) out += "; ";
        out += "script-src";
        for (const auto& digest : digests) out += " " + digest;
    }
    return out;
}

std::string with_policy_meta(std::string_view html, std::string_view policy) {
    const std::string meta =
        "<meta http-equiv=\"Content-Security-Policy\" content=\"" + html_attribute_escape(policy) + "\">";
    std::string lower(html);
    // Only the search uses this copy. Lower-casing works byte by byte and keeps the length, so
    // positions found here are valid in `html` too.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::size_t insert_at = 0;
    // After the opening head tag ("<head>" or "<head ...>", not "<header").
    for (std::size_t at = lower.find("<head"); at != std::string::npos; at = lower.find("<head", at + 1)) {
        const char next = at + 5 < lower.size() ? lower[at + 5] : '\0';
        if (next == '>' || std::isspace(static_cast<unsigned char>(next))) {
            const auto close = lower.find('>', at);
            if (close != std::string::npos) insert_at = close + 1;
            break;
        }
    }
    // Without a usable head tag the element goes after the doctype, since markup ahead of a
    // doctype would switch the page to quirks mode. With neither, it goes at the very start.
    if (insert_at == 0 && lower.starts_with("<!doctype")) {
        const auto close = lower.find('>');
        if (close != std::string::npos) insert_at = close + 1;
    }
    std::string out(html.substr(0, insert_at));
    out += meta;
    out += html.substr(insert_at);
    return out;
}

std::optional<AssetResponse> serve_asset(const AssetTable& table, std::string_view policy, std::string_view raw_path) {
    std::string_view trimmed = raw_path;
    // Lets "/docs/" and "/docs" try the same keys, and turns "/" into an empty path, which becomes
    // "/index.html" below.
    if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
    std::string path = percent_decode(trimmed);
    if (path.empty()) path = "index.html";
    if (!path.starts_with('/')) path.insert(path.begin(), '/');

    // "/about" tries "/about", "/about.html", "/about/index.html" and then "/index.html", so an
    // exact file wins over a page of the same name.
    const std::string candidates[] = {path, path + ".html", path + "/index.html", "/index.html"};
    for (const auto& key : candidates) {
        auto bytes = table.get(key);
        // A corrupt stream counts as absent, because get returns nothing for both, and the next
        // key is tried.
        if (!bytes) continue;
        AssetResponse response;
        response.path = key;
        response.content_type = content_type_for(key, *bytes);
        // The key that answered decides, not the requested path: "/about" served from
        // "/about.html" is a page and gets the digests stored for "/about.html".
        if (ends_with(key, ".html")) {
            response.content_security_policy = policy_with_digests(policy, table.script_digests(key));
            response.body = with_policy_meta(*bytes, response.content_security_policy);
        } else {
            // Any other answer can be opened as a document too (an SVG image may hold scripts).
            response.content_security_policy = policy_with_digests(policy, {});
            response.body = std::move(*bytes);
        }
        return response;
    }
    return std::nullopt;  // only when the table lacks the entry document itself
}

}  // namespace velmor
