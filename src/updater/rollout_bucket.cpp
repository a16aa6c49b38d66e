#include "updater/rollout_bucket.h"

#include "updater/random_below.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <limits>

namespace updater {

std::optional<std::uint64_t> parse_update_bucket(const QByteArray& content)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(content);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    QStringView digits = QStringView(text).trimmed();
    if (digits.startsWith(u'+')) {
        digits = digits.mid(1);
    }
    if (digits.isEmpty()) {
        return std::nullopt;
    }
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        const std::uint64_t digit = c.unicode() - u'0';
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
