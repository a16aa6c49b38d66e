#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace updater {

// The share of installations, in percent, that a release is offered to: the
// top-level "rollout" of the manifest (its JSON text, already accepted by the
// JSON reader) when it is written as an integer without sign, fraction or
// exponent and within 64 bits, capped at 100; 100 in every other case
// (missing, negative, fractional, exponent, string, boolean, null, ...).
std::uint64_t rollout_percentage(const QByteArray& manifest_json);

// Whether a checked release goes on to download: the bucket lies below the
// percentage, and the version is not the one the user postponed in this run.
bool passes_rollout_gate(std::uint64_t bucket, std::uint64_t percentage, const QString& version,
                         const QString& declined_version);

}  // namespace updater
