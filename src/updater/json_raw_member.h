#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace updater {

// The source text of a member of a JSON document's top-level object, exactly
// as written (for a number: its digits, sign, fraction and exponent), so that
// callers can tell 30 from 30.0 or 3e1, which a JSON reader turns into the same
// value. With duplicate keys the last one counts. nullopt when the document is
// not an object or has no such member. Expects a document that a JSON reader
// has already accepted.
std::optional<QByteArray> raw_top_level_member(const QByteArray& json, const QString& key);

}  // namespace updater
