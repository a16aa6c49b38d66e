/*
 * Turns the bytes of a release manifest into an AvailableUpdate, or into nullopt when there is
 * nothing newer. read_release_manifest goes through JSON, version, comparison with the running
 * version, notes and package entry in that order, and throws UpdateError at the first stage that
 * fails. read_package_entry serves both layouts, an entry under "platforms" or the manifest's own
 * top level. The signature is carried along as text and not checked here.
 */
#include "updater/release_manifest.h"

#include "updater/update_error.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSysInfo>

namespace updater {
namespace {

std::string text(const QString& value) { return value.toStdString(); }

// Reads the package address and signature from one entry object.
void read_package_entry(const QJsonObject& entry, const QString& where, AvailableUpdate& update)
{
    const QJsonValue url = entry.value(QLatin1String("url"));
    const QJsonValue signature = entry.value(QLatin1String("signature"));
    if (!url.isString() || !signature.isString()) {
        throw UpdateError(text("the release manifest has no url and signature " + where));
    }
    update.package_url = QUrl(url.toString(), QUrl::StrictMode);
    const QString scheme = update.package_url.scheme();
    if (!update.package_url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        throw UpdateError(text("the release manifest's package url is not an http(s) address " + where));
    }
    update.signature = signature.toString();
}

}  // namespace

QString default_update_target()
{
#if defined(Q_OS_WIN)
    const QString system = QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    const QString system = QStringLiteral("darwin");
#else
    const QString system = QStringLiteral("linux");
#endif
#if defined(Q_PROCESSOR_X86_64)
    const QString processor = QStringLiteral("x86_64");
#elif defined(Q_PROCESSOR_ARM_64)
    const QString processor = QStringLiteral("aarch64");
#else
    // Other processors use Qt's own name for the build architecture, such as "i386", so manifest
    // keys for them must match that spelling.
    const QString processor = QSysInfo::buildCpuArchitecture();
#endif
    return system + QLatin1Char('-') + processor;
}

std::optional<AvailableUpdate> read_release_manifest(const QByteArray& body, const SemanticVersion& current,
                                                     const QString& target)
{
    QJsonParseError parse_error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parse_error);
    if (parse_error.error != QJsonParseError::NoError) {
        throw UpdateError(text("the release manifest is not valid JSON: " + parse_error.errorString()));
    }
    if (!document.isObject()) {
        throw UpdateError("the release manifest is not a JSON object");
    }
    const QJsonObject manifest = document.object();

    const QJsonValue version_value = manifest.value(QLatin1String("version"));
    if (!version_value.isString()) {
        throw UpdateError("the release manifest has no version");
    }
    const QString version_text = version_value.toString();
    const auto version = parse_semantic_version(version_text.toStdString());
    if (!version) {
        throw UpdateError(text("the release manifest's version is not a semantic version: " + version_text));
    }
    // Decided before notes and packages are read, so a manifest that is not newer gives nullopt
    // even if those parts are malformed. With 1.4.0 running, 1.4.0+7 compares as equal and is not
    // offered.
    if (compare_precedence(*version, current) <= 0) {
        return std::nullopt;
    }

    AvailableUpdate update;
    update.version = version_text;
    update.manifest_json = body;
    const QJsonValue notes = manifest.value(QLatin1String("notes"));
    // A missing or null "notes" leaves the field as nullopt, while an empty string is kept as a
    // present, empty text.
    if (notes.isString()) {
        update.notes = notes.toString();
    } else if (!notes.isUndefined() && !notes.isNull()) {
        throw UpdateError("the release manifest's notes are not text");
    }

    // Undefined means the key is absent. A "platforms" that is null or a list does not fall back
    // to the top level; it ends in the error below.
    const QJsonValue platforms = manifest.value(QLatin1String("platforms"));
    if (platforms.isUndefined()) {
        read_package_entry(manifest, QStringLiteral("at its top level"), update);
        return update;
    }
    // toObject() gives an empty object for a value of another type, so the lookup can run before
    // the type is checked.
    const QJsonValue entry = platforms.toObject().value(target);
    if (!platforms.isObject() || !entry.isObject()) {
        throw UpdateError(text("the release manifest has no entry for " + target + " in its platforms"));
    }
    read_package_entry(entry.toObject(), "for " + target, update);
    return update;
}

}  // namespace updater
