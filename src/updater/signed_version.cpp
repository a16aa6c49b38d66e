/*
 * Reduces a package's trusted comment to its version field and holds that text against the offered
 * and the running version; the first check that fails throws.
 */
#include "updater/signed_version.h"

#include "updater/update_error.h"

#include <QList>

namespace updater {

void check_signed_version(const QByteArray& trusted_comment, const QString& offered_version,
                          const SemanticVersion& running)
{
    const QByteArray field_name = "version:";
    QList<QByteArray> versions;
    for (const QByteArray& field : trusted_comment.split('\t')) {
        if (field.startsWith(field_name)) {
            versions.append(field.mid(field_name.size()));
        }
    }
    // Two fields are refused even when they are equal: picking one of "version:1.4.0" and
    // "version:1.3.0" would leave the signed version open.
    if (versions.size() != 1) {
        throw UpdateError(versions.isEmpty() ? "the package's signature names no version"
                                             : "the package's signature names more than one version");
    }
    const QByteArray& signed_version = versions.first();
    if (signed_version != offered_version.toUtf8()) {
        throw UpdateError("the package is signed as version " + signed_version.toStdString() + ", not as the offered "
                          + offered_version.toStdString());
    }
    const auto version = parse_semantic_version(signed_version.toStdString());
    // Text that does not parse must be caught before the dereference. Equal precedence gives 0 and
    // is refused too, so the running release is not installed again.
    if (!version || compare_precedence(*version, running) <= 0) {
        throw UpdateError("the package is signed as version " + signed_version.toStdString()
                          + ", which is not newer than the running version");
    }
}

}  // namespace updater
