/*
 * Gives the updater tests file access, program runs, signing through the script, and two servers
 * that run as child processes. Problems are recorded as non-fatal test failures and a fallback
 * value is returned, so the calling test goes on. A server object starts its process in the
 * constructor, learns the port from the process's first output line and builds addresses with it.
 * The server's log is read from the object's temporary folder.
 */
#include "test_support.h"

#include "updater/release_manifest.h"

#include <QFile>

#include <gtest/gtest.h>

namespace updater_test {

QByteArray read_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // The empty result alone would look like an empty file, and the recorded failure tells the
        // two apart.
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    return file.readAll();
}

void write_file(const QString& path, const QByteArray& content)
{
    QFile file(path);
    // A short write counts as a failure too, so a test does not go on unnoticed with part of the
    // content.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) {
        ADD_FAILURE() << "cannot write " << path.toStdString();
    }
}

QByteArray run_program(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // Allows 30 seconds. A program still running after that is killed when `process` goes out of
    // scope.
    const bool finished = process.waitForFinished(30'000);
    EXPECT_TRUE(finished) << program.toStdString() << " did not finish";
    // Checked apart from the exit code, which means nothing after a crash.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << " " << arguments.join(u' ').toStdString() << ": "
                                     << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

std::unique_ptr<SigningKey> make_signing_key()
{
    // Constructing the key creates its temporary folder, so the path exists before the script
    // writes to it. The folder and both key files go away with the object, which must outlive
    // their use.
    auto key = std::make_unique<SigningKey>();
    key->pubkey = QString::fromLatin1(
        run_program(QStringLiteral(VELMOR_TEST_PYTHON3),
                    {QStringLiteral(VELMOR_SIGN_UPDATE_SCRIPT), QStringLiteral("keygen"), QStringLiteral("--dir"),
                     key->dir.path()})
            .trimmed());
    return key;
}

QString sign_file(const SigningKey& key, const QString& path, const QString& version,
                  const QStringList& extra_arguments)
{
    QStringList arguments{QStringLiteral(VELMOR_SIGN_UPDATE_SCRIPT), QStringLiteral("sign"), QStringLiteral("--key"),
                          key.secret_key_path(), QStringLiteral("--version"), version};
    // Only the separate word "--target" is recognised. The joined form "--target=..." would not be
    // found, and the default target would be passed as well.
    if (!extra_arguments.contains(QStringLiteral("--target"))) {
        arguments << QStringLiteral("--target") << updater::default_update_target();
    }
    arguments += extra_arguments;
    arguments << path;
    return QString::fromLatin1(run_program(QStringLiteral(VELMOR_TEST_PYTHON3), arguments).trimmed());
}

namespace {

// Starts one of the test servers, which prints its port on its first line; returns the port.
int start_server_script(QProcess& process, const QStringList& arguments)
{
    process.start(QStringLiteral(VELMOR_TEST_PYTHON3), arguments);
    if (!process.waitForStarted(10'000)) {
        ADD_FAILURE() << arguments.first().toStdString() << " did not start";
        return 0;
    }
    // Output may arrive in pieces, so this waits for a full line. It ends early when 10 seconds
    // pass without output or the process exits.
    while (!process.canReadLine() && process.waitForReadyRead(10'000)) {
    }
    // Empty or non-numeric output converts to 0, which the check below reports as a missing port.
    const int port = process.readLine().trimmed().toInt();
    EXPECT_GT(port, 0) << arguments.first().toStdString()
                       << " printed no port: " << process.readAllStandardError().toStdString();
    return port;
}

}  // namespace

LocalUpdateServer::LocalUpdateServer()
{
    port_ = start_server_script(process_, {QStringLiteral(VELMOR_UPDATE_SERVER_SCRIPT), root_.path()});
}

LocalUpdateServer::~LocalUpdateServer()
{
    // The wait lets the process end before its folder is removed: members are destroyed in reverse
    // order, the process first and the folder last.
    process_.kill();
    process_.waitForFinished(5'000);
}

QString LocalUpdateServer::url(const QString& path) const
{
    // The path is inserted last, so a sequence such as "%20" in it is not taken for a place
    // marker.
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
}

QString LocalUpdateServer::file_path(const QString& name) const { return root_.filePath(name); }

// A name with a subfolder needs that folder to exist already, since opening a file does not create
// it.
void LocalUpdateServer::put(const QString& name, const QByteArray& content) const
{
    write_file(file_path(name), content);
}

QStringList LocalUpdateServer::requests() const
{
    QFile log(file_path(QStringLiteral("requests.log")));
    // A log that cannot be opened gives an empty list and no test failure, so a test can ask
    // before the first request.
    if (!log.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

HeaderFloodServer::HeaderFloodServer()
{
    const QString cert = dir_.filePath(QStringLiteral("cert.pem"));
    const QString key = dir_.filePath(QStringLiteral("key.pem"));
    // The certificate must exist before the server starts, which receives both paths. Clients
    // compare an IP address with the subjectAltName entry, so it is listed there, and "-nodes"
    // leaves the key unencrypted so that it loads without a passphrase.
    run_program(QStringLiteral("openssl"),
                {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                 QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                 QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert, QStringLiteral("-days"),
                 QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                 QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
    port_ = start_server_script(process_, {QStringLiteral(VELMOR_HEADER_FLOOD_SERVER_SCRIPT), cert, key});
}

HeaderFloodServer::~HeaderFloodServer()
{
    process_.kill();
    process_.waitForFinished(5'000);
}

QString HeaderFloodServer::url(const QString& path) const
{
    return QStringLiteral("https://127.0.0.1:%1%2").arg(port_).arg(path);
}

// The certificate is self-signed, so it serves as its own authority: a client that trusts it
// accepts the server.
QByteArray HeaderFloodServer::trusted_certificate() const { return read_file(dir_.filePath(QStringLiteral("cert.pem"))); }

QStringList HeaderFloodServer::protocols() const
{
    QFile log(dir_.filePath(QStringLiteral("connections.log")));
    if (!log.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

}  // namespace updater_test
