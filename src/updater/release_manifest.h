#pragma once

#include "updater/semantic_version.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace updater {

// A release that is newer than the running program, as its manifest offers it.
struct AvailableUpdate {
    QString version;               // the manifest's "version" text
    std::optional<QString> notes;  // "notes", untrimmed
    QUrl package_url;              // from the target's entry in "platforms", or the top level
    QString signature;             // base64 of the package's minisign signature file
    QByteArray manifest_json;      // the whole manifest as received, for keys the updater does not read
};

// This build's key in a manifest's "platforms" object: operating system and
// processor joined by a hyphen, "windows-x86_64" for the Windows program.
QString default_update_target();

// Reads a release manifest. Returns nullopt when its version is not newer than
// `current`; throws UpdateError when the manifest is not a JSON object, has no
// valid "version", or has no usable package entry for `target`.
std::optional<AvailableUpdate> read_release_manifest(const QByteArray& body, const SemanticVersion& current,
                                                     const QString& target);

}  // namespace updater
