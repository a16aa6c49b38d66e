#pragma once

#include "updater/semantic_version.h"

#include <QByteArray>
#include <QString>

namespace updater {

// The manifest is not signed, the package is: only the package's signed
// trusted comment says which release it is, for which system and under which
// name. The signing script writes tab-separated fields "file:<name>",
// "target:<system>-<processor>" and, last, "version:<version>"
// (scripts/README.md).
struct ExpectedRelease {
    QString version;    // the manifest's "version"
    QString target;     // this build's key in the manifest's "platforms"
    QString file_name;  // the last path segment of the manifest's package address
};

// Throws UpdateError unless the trusted comment holds each of the version,
// target and file fields exactly once, each is byte for byte the expected
// text, and the version is newer than `running`. This keeps a manifest from
// passing off an old release as a new one, a package for another system or
// processor as this build's, or one package under another's name.
void check_signed_release(const QByteArray& trusted_comment, const ExpectedRelease& expected,
                          const SemanticVersion& running);

}  // namespace updater
