/*
 * Parses semantic versions strictly and orders them by precedence. parse_semantic_version cuts the
 * build part off the end, then the pre-release part, and what remains must be three numbers.
 * compare_precedence relies on the checks made there, above all on numeric identifiers having no
 * leading zeros, so versions built by hand must keep the same rules.
 */
#include "updater/semantic_version.h"

#include <algorithm>
#include <charconv>

namespace updater {
namespace {

bool is_digits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

std::optional<std::uint64_t> parse_numeric(std::string_view text)
{
    // A lone "0" is valid, while "01" is not.
    if (!is_digits(text) || (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;  // above 64 bits
    }
    return value;
}

// Keeps empty parts: "a..b" gives "a", "" and "b", and an empty text gives one empty part. The
// callers' checks then reject them. The views point into the caller's text and must not outlive
// it.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// Compares numbers as text, without converting them: "9" sorts before "10" because it is shorter,
// and at equal length text order is numeric order.
int compare_identifiers(const std::string& a, const std::string& b)
{
    const bool a_numeric = is_digits(a);
    const bool b_numeric = is_digits(b);
    if (a_numeric && b_numeric) {
        // Valid numeric identifiers have no leading zeros, so length orders them first.
        if (a.size() != b.size()) {
            return a.size() < b.size() ? -1 : 1;
        }
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    }
    if (a_numeric != b_numeric) {
        return a_numeric ? -1 : 1;  // numeric identifiers sort before alphanumeric ones
    }
    // Plain ASCII order, so upper case sorts before lower case: "RC" comes before "beta".
    const int order = a.compare(b);
    return order < 0 ? -1 : (order == 0 ? 0 : 1);
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text)
{
    SemanticVersion version;

    // The build part must go first, since it may contain hyphens: in "1.0.0+a-b" the search for a
    // dash would otherwise find the one inside the build.
    const std::size_t plus = text.find('+');
    if (plus != std::string_view::npos) {
        const std::string_view build = text.substr(plus + 1);
        for (std::string_view identifier : split(build, '.')) {
            if (!is_identifier(identifier)) {
                return std::nullopt;
            }
        }
        version.build = std::string(build);
        text = text.substr(0, plus);
    }

    // The first hyphen starts the pre-release and later ones belong to it: "1.0.0-x-y" has the
    // single identifier "x-y".
    const std::size_t dash = text.find('-');
    if (dash != std::string_view::npos) {
        for (std::string_view identifier : split(text.substr(dash + 1), '.')) {
            // An identifier made up of digits must also pass as a number, so "01" or a value above
            // 64 bits is refused, while "0a" is fine.
            if (!is_identifier(identifier) || (is_digits(identifier) && !parse_numeric(identifier))) {
                return std::nullopt;
            }
            version.pre_release.emplace_back(identifier);
        }
        text = text.substr(0, dash);
    }

    const std::vector<std::string_view> core = split(text, '.');
    if (core.size() != 3) {
        return std::nullopt;
    }
    const auto major = parse_numeric(core[0]);
    const auto minor = parse_numeric(core[1]);
    const auto patch = parse_numeric(core[2]);
    if (!major || !minor || !patch) {
        return std::nullopt;
    }
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

int compare_precedence(const SemanticVersion& a, const SemanticVersion& b)
{
    // The first differing number decides: 1.10.0 against 1.9.0 ties on major, then 10 > 9 gives 1.
    // Comparing avoids the wrap that subtracting unsigned values could cause.
    for (auto [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}}) {
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    // A release ranks above any of its pre-releases.
    if (a.pre_release.empty() || b.pre_release.empty()) {
        if (a.pre_release.empty() == b.pre_release.empty()) {
            return 0;
        }
        return a.pre_release.empty() ? 1 : -1;
    }
    const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (int order = compare_identifiers(a.pre_release[i], b.pre_release[i]); order != 0) {
            return order;
        }
    }
    if (a.pre_release.size() == b.pre_release.size()) {
        return 0;
    }
    // With equal leading identifiers the shorter list ranks lower: 1.0.0-alpha comes before
    // 1.0.0-alpha.1.
    return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

}  // namespace updater
