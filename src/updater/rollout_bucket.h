#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace updater {

// The file in the app data folder that keeps this installation's rollout bucket.
inline constexpr char UPDATE_BUCKET_FILE_NAME[] = "update-bucket";

// Reads the bucket file's bytes: valid UTF-8, trimmed of white space, then an
// optional single "+" and one or more ASCII digits within 64 bits. Anything
// else is rejected (nullopt).
std::optional<std::uint64_t> parse_update_bucket(const QByteArray& content);

// The rollout bucket for this run. A readable, accepted file is used as it is
// (any 64-bit value, not rewritten). Otherwise a bucket of 0 to 99 is drawn
// and written as bare digits, creating the folder first; write errors are
// ignored. An empty app_data_dir (folder not resolved) draws without writing.
std::uint64_t load_or_create_update_bucket(const QString& app_data_dir);

}  // namespace updater
