#pragma once

#include <QFile>
#include <QString>

namespace updater {

// The installer modes the configuration may name: "passive" (progress only,
// no questions), "basicUi" and "quiet".
bool is_known_install_mode(const QString& mode);

// A package's file between the download and the installer: new, in the
// temporary folder, open for reading and writing by this user only. It is
// removed when the object goes, unless the installer was started from it.
class PackageFile {
public:
    PackageFile();  // throws UpdateError
    ~PackageFile();
    PackageFile(const PackageFile&) = delete;
    PackageFile& operator=(const PackageFile&) = delete;

    QFile& file() { return file_; }
    void keep_for_installer() { kept_ = true; }

private:
    QFile file_;
    bool kept_ = false;
};

// Removes the package files that earlier runs left in the temporary folder for their installers
// (on Unix only this user's own files). Files in use are left alone.
void remove_leftover_update_packages();

// Starts the downloaded, verified package as this platform's installer in the
// given mode, detached from this process, and keeps its file for the
// installer. Throws UpdateError, leaving the file to be removed with its
// object, when the package is not an installer for this platform or cannot be
// started.
//
// Windows: the package is a Windows Installer package, started as
//   <system folder>\msiexec.exe /i <file> /passive   (/qb for basicUi, /quiet for quiet).
// Other systems: the package must be an executable program (an ELF binary or a
// script starting with "#!"); its file is made runnable by the user only and
// started with the single argument "--<mode>", for example "--passive".
void start_update_installer(PackageFile& package, const QString& install_mode);

}  // namespace updater
