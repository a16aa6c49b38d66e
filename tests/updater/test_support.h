#pragma once

// Helpers for the updater tests: the signing script, the local update server
// and a scratch folder.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace updater_test {

QByteArray read_file(const QString& path);
void write_file(const QString& path, const QByteArray& content);

// Runs a program to completion; fails the test when it exits non-zero.
QByteArray run_program(const QString& program, const QStringList& arguments);

// A key pair made by scripts/sign-update.py in its own folder.
struct SigningKey {
    QTemporaryDir dir;
    QString pubkey;  // base64 of the public key file: the `pubkey` setting
    QString secret_key_path() const { return dir.filePath(QStringLiteral("update.key")); }
    QString public_key_path() const { return dir.filePath(QStringLiteral("update.pub")); }
};
std::unique_ptr<SigningKey> make_signing_key();

// Signs a file with the script as the given release version, for this build's
// target unless the extra arguments name a "--target"; returns the base64
// signature file text.
QString sign_file(const SigningKey& key, const QString& path, const QString& version,
                  const QStringList& extra_arguments = {});

// tests/updater/update_server.py serving a scratch folder on 127.0.0.1.
class LocalUpdateServer {
public:
    LocalUpdateServer();
    ~LocalUpdateServer();
    QString url(const QString& path) const;  // path starts with "/"
    QString file_path(const QString& name) const;
    void put(const QString& name, const QByteArray& content) const;
    QStringList requests() const;  // request paths so far, in order

private:
    QTemporaryDir root_;
    QProcess process_;
    int port_ = 0;
};

// tests/updater/header_flood_server.py on 127.0.0.1 with a certificate of its
// own, which trusted_certificate() gives for the client's trust store.
class HeaderFloodServer {
public:
    HeaderFloodServer();
    ~HeaderFloodServer();
    QString url(const QString& path) const;  // https; path starts with "/"
    QByteArray trusted_certificate() const;  // PEM
    QStringList protocols() const;           // the protocol each connection chose, in order

private:
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
};

}  // namespace updater_test
