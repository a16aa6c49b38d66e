#include "updater/package_installer.h"

#include "updater/update_error.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>

namespace updater {
namespace {

// Writes the package to a new temporary file that only the user can read,
// write and run. Returns its path.
QString write_private_temporary_file(const QByteArray& package, const QString& name_template)
{
    QTemporaryFile file(QDir(QDir::tempPath()).filePath(name_template));
    file.setAutoRemove(false);
    if (!file.open()) {
        throw UpdateError("the update package could not be written to a temporary file");
    }
    const QString path = file.fileName();
    const bool written = file.write(package) == package.size() && file.flush()
                         && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    file.close();
    if (!written) {
        QFile::remove(path);
        throw UpdateError("the update package could not be written to a temporary file");
    }
    return path;
}

void start_detached_or_throw(const QString& program, const QStringList& arguments, const QString& package_path)
{
    if (!QProcess::startDetached(program, arguments)) {
        QFile::remove(package_path);
        throw UpdateError("the update installer could not be started");
    }
}

}  // namespace

bool is_known_install_mode(const QString& mode)
{
    return mode == QLatin1String("passive") || mode == QLatin1String("basicUi") || mode == QLatin1String("quiet");
}

void start_update_installer(const QByteArray& package, const QString& install_mode)
{
    if (!is_known_install_mode(install_mode)) {
        throw UpdateError("unknown install mode: " + install_mode.toStdString());
    }
#if defined(Q_OS_WIN)
    static const QByteArray compound_file_magic = QByteArray::fromHex("d0cf11e0a1b11ae1");
    if (!package.startsWith(compound_file_magic)) {
        throw UpdateError("the update package is not a Windows Installer package");
    }
    const QString path = write_private_temporary_file(package, QStringLiteral("velmor-update-XXXXXX.msi"));
    const QString mode_switch = install_mode == QLatin1String("passive") ? QStringLiteral("/passive")
                                : install_mode == QLatin1String("quiet") ? QStringLiteral("/quiet")
                                                                         : QStringLiteral("/qb");
    start_detached_or_throw(QStringLiteral("msiexec.exe"), {QStringLiteral("/i"), QDir::toNativeSeparators(path), mode_switch},
                            path);
#else
    // Only a program is started: anything else the user accepted is refused
    // before a byte is written.
    if (!package.startsWith("\x7f" "ELF") && !package.startsWith("#!")) {
        throw UpdateError("the update package is not an executable program");
    }
    const QString path = write_private_temporary_file(package, QStringLiteral("velmor-update-XXXXXX"));
    start_detached_or_throw(path, {QStringLiteral("--") + install_mode}, path);
#endif
}

}  // namespace updater
