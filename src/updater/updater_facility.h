#pragma once

#include "updater/minisign.h"
#include "updater/package_installer.h"
#include "updater/release_manifest.h"
#include "updater/semantic_version.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace updater {

// What one updater is built from: the built-in configuration plus limits.
struct UpdaterConfig {
    QString current_version;  // semantic version of the running program
    QStringList endpoints;    // manifest addresses, tried in order
    QString pubkey;           // base64 minisign public key file
    QString install_mode;     // "passive", "basicUi" or "quiet"
    QString target;           // key in the manifest's "platforms"
    std::chrono::milliseconds check_timeout{std::chrono::seconds(60)};
    std::chrono::milliseconds download_timeout{std::chrono::minutes(30)};
    std::chrono::milliseconds stall_timeout{std::chrono::seconds(60)};
    qint64 max_package_bytes = 512LL * 1024 * 1024;
};

// A manifest is a few hundred bytes of JSON; anything near this is not one.
inline constexpr qint64 MAX_MANIFEST_BYTES = 64 * 1024;

// Check, download with signature check, and install. Built fresh for every
// cycle on the thread that uses it; its requests (http_fetch.h) follow the
// system proxy settings and check certificates against the system store.
class Updater {
public:
    // Throws UpdateError when the configuration cannot make an updater.
    explicit Updater(const UpdaterConfig& config);

    // GETs the endpoints in order until one answers with a manifest (204 means
    // no release). Returns the release when it is newer than the running
    // version. Throws UpdateError when no endpoint gives a usable answer.
    std::optional<AvailableUpdate> check();

    // Fetches the package (Accept: application/octet-stream, status 200 to 299,
    // at most max_package_bytes) into a private temporary file, verifies its
    // signature and that it is signed as the offered version, for this build's
    // target and under the file name of its address. The file goes
    // with the returned object unless the installer starts from it. Throws
    // UpdateError, leaving no file behind.
    std::unique_ptr<PackageFile> download(const AvailableUpdate& update);

    // Starts the platform's installer from the package (see package_installer.h).
    void install(PackageFile& package);

private:
    UpdaterConfig config_;
    SemanticVersion current_version_;
    std::vector<QUrl> endpoints_;
    MinisignPublicKey public_key_;
};

}  // namespace updater
