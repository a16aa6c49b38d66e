/*
 * Carries an update from the manifest request to the installer start. The constructor turns the
 * configuration into parsed members, which check and download then rely on without testing them
 * again. The release that check returns is the input of download, and the package that download
 * returns is the input of install. Install does no verification of its own, so it must be given
 * only a package that came from download.
 */
#include "updater/updater_facility.h"

#include "updater/http_fetch.h"
#include "updater/package_installer.h"
#include "updater/signed_release.h"
#include "updater/update_error.h"

#include <QScopeGuard>

namespace updater {
namespace {

std::string status_message(const char* what, int status)
{
    return std::string(what) + " request failed with status: " + std::to_string(status);
}

}  // namespace

Updater::Updater(const UpdaterConfig& config) : config_(config)
{
    const auto current = parse_semantic_version(config.current_version.toStdString());
    if (!current) {
        throw UpdateError("the running version is not a semantic version: " + config.current_version.toStdString());
    }
    current_version_ = *current;
    if (config.endpoints.isEmpty()) {
        throw UpdateError("no update endpoint is configured");
    }
    for (const QString& endpoint : config.endpoints) {
        // Strict mode rejects a malformed address instead of mending it. QUrl lowercases the
        // scheme, so "HTTPS" passes the comparison as well.
        QUrl url(endpoint, QUrl::StrictMode);
        if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
            throw UpdateError("the update endpoint is not an http(s) address: " + endpoint.toStdString());
        }
        endpoints_.push_back(url);
    }
    public_key_ = parse_minisign_public_key(config.pubkey);
    // Tested here although only install uses it, so that an unknown mode fails before anything is
    // downloaded.
    if (!is_known_install_mode(config.install_mode)) {
        throw UpdateError("unknown install mode: " + config.install_mode.toStdString());
    }
}

std::optional<AvailableUpdate> Updater::check()
{
    std::optional<UpdateError> last_error;
    for (const QUrl& endpoint : endpoints_) {
        try {
            const HttpResponse response = http_get(endpoint, "application/json",
                                                   {config_.check_timeout, config_.stall_timeout}, MAX_MANIFEST_BYTES);
            if (response.status == 204) {
                return std::nullopt;
            }
            if (response.status < 200 || response.status > 299) {
                throw UpdateError(status_message("Check", response.status));
            }
            // An unusable manifest throws UpdateError and moves on to the next endpoint, while an
            // empty result is an answer and ends the search.
            return read_release_manifest(response.body, current_version_, config_.target);
        } catch (const UpdateError& error) {
            last_error = error;  // try the next endpoint; report the last failure
        }
    }
    // Set whenever this line is reached: the constructor refuses an empty endpoint list, and each
    // pass either leaves the function or stores its error.
    throw *last_error;
}

std::unique_ptr<PackageFile> Updater::download(const AvailableUpdate& update)
{
    // Streamed to disk: the program never holds more of a package than one chunk.
    auto package = std::make_unique<PackageFile>();
    QFile& file = package->file();
    const HttpResponse response = http_get(update.package_url, "application/octet-stream",
                                           {config_.download_timeout, config_.stall_timeout},
                                           config_.max_package_bytes, &file);
    if (response.status < 200 || response.status > 299) {
        throw UpdateError(status_message("Download", response.status));
    }
    // The mapping below shows the file's content, not QFile's write buffer, so buffered bytes have
    // to be written out first.
    if (!file.flush()) {
        throw UpdateError("the update package could not be written to a temporary file");
    }
    // The signature is checked over the file's own bytes, the ones the installer starts from.
    const qint64 size = file.size();
    // An empty file cannot be mapped; it keeps a null pointer and is verified as an empty byte
    // array.
    uchar* mapped = size > 0 ? file.map(0, size) : nullptr;
    if (size > 0 && !mapped) {
        throw UpdateError("the update package could not be read back from its temporary file");
    }
    // Unmapped before the package is handed on or removed: a mapped file cannot be deleted on Windows.
    const auto unmap = qScopeGuard([&] {
        if (mapped) file.unmap(mapped);
    });
    // Borrows the mapped memory without copying it, so it must not be used after the guard above
    // has unmapped the file.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), size);
    const QByteArray trusted_comment = verify_minisign_signature(public_key_, update.signature, bytes);
    // Runs on the comment returned by the signature check, so the fields compared are signed ones.
    // An address path ending in "/app-1.2.0.msi" makes "app-1.2.0.msi" the expected file name.
    check_signed_release(trusted_comment, {update.version, config_.target, update.package_url.fileName()},
                         current_version_);
    return package;
}

void Updater::install(PackageFile& package)
{
    start_update_installer(package, config_.install_mode);
}

}  // namespace updater
