/*
 * Ties a package to the release that was offered by comparing the version, target and file name in
 * its trusted comment with the expected ones. No signature is checked here, so the comment must
 * already have come through verify_minisign_signature. The first mismatch throws UpdateError; a
 * normal return means that the three fields matched.
 */
#include "updater/signed_release.h"

#include "updater/update_error.h"

#include <QList>

namespace updater {
namespace {

// The text of the one field called `name`; throws when there is none or more than one.
QByteArray only_field(const QByteArray& trusted_comment, const QByteArray& name, const char* what)
{
    // The colon keeps "file" from matching a field such as "filename:x". Nothing is trimmed, so
    // "version: 1.2.0" yields a value with a leading space and fails the comparison.
    const QByteArray prefix = name + ':';
    QList<QByteArray> values;
    for (const QByteArray& field : trusted_comment.split('\t')) {
        if (field.startsWith(prefix)) {
            values.append(field.mid(prefix.size()));
        }
    }
    // Two fields of one name are refused even when their values agree, so no choice between them
    // is needed.
    if (values.size() != 1) {
        throw UpdateError(std::string("the package's signature names ") + (values.isEmpty() ? "no " : "more than one ")
                          + what);
    }
    return values.first();
}

}  // namespace

void check_signed_release(const QByteArray& trusted_comment, const ExpectedRelease& expected,
                          const SemanticVersion& running)
{
    const QByteArray signed_version = only_field(trusted_comment, "version", "version");
    // Compared as exact bytes: 1.2.0 and 1.2.0+5 have equal precedence but do not match here.
    if (signed_version != expected.version.toUtf8()) {
        throw UpdateError("the package is signed as version " + signed_version.toStdString() + ", not as the offered "
                          + expected.version.toStdString());
    }
    const auto version = parse_semantic_version(signed_version.toStdString());
    // Tests the signed version itself against the running one, so this refusal of older or equal
    // releases does not depend on an earlier manifest check.
    if (!version || compare_precedence(*version, running) <= 0) {
        throw UpdateError("the package is signed as version " + signed_version.toStdString()
                          + ", which is not newer than the running version");
    }
    const QByteArray signed_target = only_field(trusted_comment, "target", "target");
    if (signed_target != expected.target.toUtf8()) {
        throw UpdateError("the package is signed for " + signed_target.toStdString() + ", not for "
                          + expected.target.toStdString());
    }
    const QByteArray signed_file = only_field(trusted_comment, "file", "file name");
    if (signed_file != expected.file_name.toUtf8()) {
        throw UpdateError("the package is signed as the file " + signed_file.toStdString() + ", not as "
                          + expected.file_name.toStdString());
    }
}

}  // namespace updater
