#pragma once

#include <QString>
#include <QStringList>

namespace updater {

// The updater configuration compiled into this build. It comes from
// config/updater.json unless the CMake cache settings VELMOR_UPDATER_ENDPOINTS,
// VELMOR_UPDATER_PUBKEY or VELMOR_UPDATER_INSTALL_MODE override it; release
// builds set VELMOR_UPDATER_PUBKEY to the key that signs the packages.
struct BuiltInUpdateConfig {
    QStringList endpoints;  // release manifest URLs
    QString pubkey;         // base64 of the minisign public key file
    QString install_mode;   // the Windows installer mode, "passive"
};

BuiltInUpdateConfig built_in_update_config();

}  // namespace updater
