#pragma once
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

// What the page may call of the framework's and facilities' commands ("plugin:<group>|<name>").
struct CapabilitySet {
    std::set<std::string, std::less<>> commands;
    std::vector<std::string> window_patterns;  // glob patterns matched against the calling window's label
};

// The bridge's check: the key is granted, the calling window's label matches, and the page
// comes from the shell's own origin.
bool is_command_allowed(const CapabilitySet& set, std::string_view key, std::string_view window_label,
                        bool from_own_origin);

// Glob match with * (any run) and ? (one character).
bool glob_match(std::string_view pattern, std::string_view text);

// Parses config/capabilities.json; throws std::runtime_error on a malformed file.
CapabilitySet parse_capabilities(std::string_view json);

}  // namespace velmor
