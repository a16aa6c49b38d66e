#include "updater/package_installer.h"

#include "updater/update_error.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace updater {
namespace {

// The installer's name on this system: Windows Installer wants its extension.
QString package_file_template()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("velmor-update-XXXXXX.msi");
#else
    return QStringLiteral("velmor-update-XXXXXX");
#endif
}

#if defined(Q_OS_WIN)
// The system's own Windows Installer: a bare "msiexec.exe" is looked for in the current folder first.
QString system_msiexec()
{
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        throw UpdateError("the system folder could not be found");
    }
    return QDir::toNativeSeparators(QDir(QString::fromWCharArray(folder, static_cast<qsizetype>(length)))
                                        .filePath(QStringLiteral("msiexec.exe")));
}
#endif

QString package_file_pattern()
{
    return package_file_template().replace(QStringLiteral("XXXXXX"), QStringLiteral("*"));
}

QByteArray first_bytes(QFile& package, qint64 count)
{
    if (!package.seek(0)) {
        return {};
    }
    return package.read(count);
}

void start_detached_or_throw(const QString& program, const QStringList& arguments, PackageFile& package)
{
    if (!QProcess::startDetached(program, arguments)) {
        throw UpdateError("the update installer could not be started");
    }
    package.keep_for_installer();
}

}  // namespace

bool is_known_install_mode(const QString& mode)
{
    return mode == QLatin1String("passive") || mode == QLatin1String("basicUi") || mode == QLatin1String("quiet");
}

void remove_leftover_update_packages()
{
    const QDir temporary(QDir::tempPath());
    const QFileInfoList leftovers =
        temporary.entryInfoList({package_file_pattern()}, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& leftover : leftovers) {
#if defined(Q_OS_UNIX)
        if (leftover.ownerId() != ::geteuid()) {
            continue;  // a shared temporary folder: another user's file is theirs to remove
        }
#endif
        QFile::remove(leftover.filePath());
    }
}

PackageFile::PackageFile()
{
    // A temporary file is made with owner-only permissions under a name no one
    // can guess in advance. It is let go at once: it may keep a descriptor
    // open for writing, and a program open for writing cannot be started.
    QString path;
    {
        QTemporaryFile reserved(QDir(QDir::tempPath()).filePath(package_file_template()));
        if (reserved.open()) {
            reserved.setAutoRemove(false);
            path = reserved.fileName();
        }
    }
    file_.setFileName(path);
    if (path.isEmpty() || !file_.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
        if (!path.isEmpty()) {
            QFile::remove(path);
        }
        throw UpdateError("the update package could not be written to a temporary file");
    }
}

PackageFile::~PackageFile()
{
    file_.close();
    if (!kept_) {
        file_.remove();
    }
}

void start_update_installer(PackageFile& package, const QString& install_mode)
{
    if (!is_known_install_mode(install_mode)) {
        throw UpdateError("unknown install mode: " + install_mode.toStdString());
    }
#if defined(Q_OS_WIN)
    static const QByteArray compound_file_magic = QByteArray::fromHex("d0cf11e0a1b11ae1");
    if (!first_bytes(package.file(), compound_file_magic.size()).startsWith(compound_file_magic)) {
        throw UpdateError("the update package is not a Windows Installer package");
    }
    package.file().close();  // msiexec opens it on its own
    const QString mode_switch = install_mode == QLatin1String("passive") ? QStringLiteral("/passive")
                                : install_mode == QLatin1String("quiet") ? QStringLiteral("/quiet")
                                                                         : QStringLiteral("/qb");
    start_detached_or_throw(system_msiexec(),
                            {QStringLiteral("/i"), QDir::toNativeSeparators(package.file().fileName()), mode_switch}, package);
#else
    // Only a program is started: anything else the user accepted is refused.
    const QByteArray start = first_bytes(package.file(), 4);
    if (!start.startsWith("\x7f" "ELF") && !start.startsWith("#!")) {
        throw UpdateError("the update package is not an executable program");
    }
    package.file().close();  // a file open for writing cannot be run
    if (!package.file().setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        throw UpdateError("the update package could not be made runnable");
    }
    start_detached_or_throw(package.file().fileName(), {QStringLiteral("--") + install_mode}, package);
#endif
}

}  // namespace updater
