#pragma once

#include "updater/semantic_version.h"

#include <QByteArray>
#include <QString>

namespace updater {

// The manifest is not signed, the package is: only the package's signed
// trusted comment says which release it is. The signing script ends that
// comment with a tab-separated field "version:<version>" (scripts/README.md).
//
// Throws UpdateError unless the trusted comment holds exactly one version
// field, its text is exactly `offered_version` (the manifest's "version") and
// that version is newer than `running`. This keeps a manifest from passing off
// an old signed release as a new one.
void check_signed_version(const QByteArray& trusted_comment, const QString& offered_version,
                          const SemanticVersion& running);

}  // namespace updater
