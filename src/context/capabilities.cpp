/*
 * Decides which commands a page may call. parse_capabilities turns the JSON text into a
 * CapabilitySet, and is_command_allowed then checks each call against it, using glob_match for the
 * window label.
 */
#include "context/capabilities.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <stdexcept>

namespace velmor {

// On a mismatch it returns to the latest star and lets that star take one more character. For
// "a*c" and "abcc" the star first takes "b", then "bc" because a "c" is left over, and the match
// succeeds.
bool glob_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) { ++p; ++t; }
        else if (p < pattern.size() && pattern[p] == '*') { star = p++; resume = t; }
        else if (star != std::string_view::npos) { p = star + 1; t = ++resume; }
        else return false;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool is_command_allowed(const CapabilitySet& set, std::string_view key, std::string_view window_label,
                        bool from_own_origin) {
    if (!from_own_origin || !set.commands.contains(key)) return false;
    // One matching pattern is enough. An empty pattern list refuses every window.
    for (const auto& pattern : set.window_patterns)
        if (glob_match(pattern, window_label)) return true;
    return false;
}

CapabilitySet parse_capabilities(std::string_view json) {
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(QByteArray(json.data(), static_cast<qsizetype>(json.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw std::runtime_error("capabilities: not a JSON object");
    const QJsonObject root = document.object();
    CapabilitySet set;
    for (const auto& command : root.value("commands").toArray()) {
        if (!command.isString()) throw std::runtime_error("capabilities: a command is not text");
        set.commands.insert(command.toString().toStdString());
    }
    for (const auto& window : root.value("grant").toObject().value("windows").toArray())
        set.window_patterns.push_back(window.toString().toStdString());
    // The set stores no context, and is_command_allowed accepts the shell's own origin only, so
    // any other value, or none, is rejected here.
    if (root.value("grant").toObject().value("context").toString() != "local")
        throw std::runtime_error("capabilities: only the local context is supported");
    return set;
}

}  // namespace velmor
