#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

// A semantic version (MAJOR.MINOR.PATCH[-PRE][+BUILD]) as semver.org defines it.
struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers, empty for a release
    std::string build;                     // build metadata, ignored by precedence
};

// Strict parse: no leading "v", no leading zeros in numeric parts, nothing around the text.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence order: negative when a < b, zero when equal, positive when a > b.
int compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace updater
