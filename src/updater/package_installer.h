#pragma once

#include <QByteArray>
#include <QString>

namespace updater {

// The installer modes the configuration may name: "passive" (progress only,
// no questions), "basicUi" and "quiet".
bool is_known_install_mode(const QString& mode);

// Writes the accepted, verified package to a new private temporary file and
// starts it as this platform's installer in the given mode, detached from this
// process. Throws UpdateError, leaving no file behind, when the package is not
// an installer for this platform or cannot be started.
//
// Windows: the package is a Windows Installer package, started as
//   msiexec.exe /i <file> /passive   (/qb for basicUi, /quiet for quiet).
// Other systems: the package must be an executable program (an ELF binary or a
// script starting with "#!"); it is written with owner-only permissions and
// started with the single argument "--<mode>", for example "--passive".
void start_update_installer(const QByteArray& package, const QString& install_mode);

}  // namespace updater
