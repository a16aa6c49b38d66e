#include "updater/rollout_gate.h"

#include "updater/json_raw_member.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace updater {

std::uint64_t rollout_percentage(const QByteArray& manifest_json)
{
    constexpr std::uint64_t everybody = 100;
    // Judged on the number as written: a JSON reader keeps 30.0 and 3e1 as 30.
    const std::optional<QByteArray> rollout = raw_top_level_member(manifest_json, QStringLiteral("rollout"));
    if (!rollout || rollout->isEmpty()) {
        return everybody;
    }
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : *rollout) {
        if (c < '0' || c > '9') {
            return everybody;  // a sign, fraction, exponent, string, literal, array or object
        }
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10) {
            return everybody;  // beyond 64 bits
        }
        value = value * 10 + digit;
    }
    return std::min(value, everybody);
}

bool passes_rollout_gate(std::uint64_t bucket, std::uint64_t percentage, const QString& version,
                         const QString& declined_version)
{
    if (bucket >= percentage) {
        return false;
    }
    return declined_version.isEmpty() || version != declined_version;
}

}  // namespace updater
