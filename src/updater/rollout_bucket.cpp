/*
 * Keeps a rollout bucket stable between runs by storing it as text in the app data folder.
 * load_or_create_update_bucket reads the file through parse_update_bucket and, when that yields
 * nothing, draws a number with random_below and writes it back.
 */
#include "updater/rollout_bucket.h"

#include "updater/random_below.h"

#include "platform/text.h"

#include <QDir>
#include <QFile>

#include <limits>

namespace updater {

std::optional<std::uint64_t> parse_update_bucket(const QByteArray& content)
{
    const std::string_view bytes(content.constData(), static_cast<std::size_t>(content.size()));
    if (!velmor::is_valid_utf8(bytes)) {
        return std::nullopt;
    }
    std::string_view digits = velmor::trim_unicode_whitespace(bytes);
    // One sign is dropped; a second one, as in "++5", or a space after it fails the digit check
    // below.
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the value cannot wrap. At 1844674407370955161 a further 5
        // still fits, but a 6 lowers the limit to 1844674407370955160 and is rejected.
        if (value > (max - digit) / 10) {
            return std::nullopt;  // above 18,446,744,073,709,551,615
        }
        value = value * 10 + digit;
    }
    return value;
}

std::uint64_t load_or_create_update_bucket(const QString& app_data_dir)
{
    if (app_data_dir.isEmpty()) {
        return random_below(100);
    }
    const QString path = QDir(app_data_dir).filePath(QString::fromLatin1(UPDATE_BUCKET_FILE_NAME));
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly)) {
        const QByteArray content = existing.readAll();
        const bool read_whole = existing.error() == QFileDevice::NoError;
        existing.close();
        // A read cut short could still parse, "42" as "4", so after a read error the content is
        // not used.
        if (read_whole) {
            if (auto bucket = parse_update_bucket(content)) {
                return *bucket;
            }
        }
    }

    const std::uint64_t bucket = random_below(100);
    QDir().mkpath(app_data_dir);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(QByteArray::number(static_cast<qulonglong>(bucket)));
    }
    return bucket;
}

}  // namespace updater
