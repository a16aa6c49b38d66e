#include "framework/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

namespace velmor {

namespace {
constexpr int kConnectTimeoutMs = 2000;
constexpr qint64 kMaxMessageBytes = 1 << 20;  // arguments of a command line; anything larger is refused
}  // namespace

QString single_instance_name(const QString& identifier, const QString& data_folder) {
    const QByteArray key = (identifier + '\n' + qEnvironmentVariable("USER") + '\n' + data_folder).toUtf8();
    return identifier + "-" + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16));
}

SingleInstanceGuard::SingleInstanceGuard(QString name, Callback callback)
    : name_(std::move(name)), callback_(std::move(callback)) {}

SingleInstanceGuard::~SingleInstanceGuard() {
    if (server_) server_->close();
}

QByteArray SingleInstanceGuard::encode(const QStringList& arguments, const QString& working_folder) {
    return QJsonDocument(QJsonObject{{"args", QJsonArray::fromStringList(arguments)}, {"cwd", working_folder}})
        .toJson(QJsonDocument::Compact);
}

bool SingleInstanceGuard::decode(const QByteArray& message, QStringList& arguments, QString& working_folder) {
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(message, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return false;
    const QJsonObject object = document.object();
    if (!object.value("args").isArray() || !object.value("cwd").isString()) return false;
    arguments.clear();
    for (const auto& argument : object.value("args").toArray()) {
        if (!argument.isString()) return false;
        arguments << argument.toString();
    }
    working_folder = object.value("cwd").toString();
    return true;
}

bool SingleInstanceGuard::forward_to_running_copy(const QStringList& arguments, const QString& working_folder) {
    // The lock file decides who is first when two copies start at the same moment.
    lock_ = std::make_unique<QLockFile>(QDir::temp().filePath(name_ + ".lock"));
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0)) return false;  // we are the running copy

    for (int attempt = 0; attempt < 20; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(name_);
        if (socket.waitForConnected(kConnectTimeoutMs)) {
            socket.write(encode(arguments, working_folder));
            socket.flush();
            socket.disconnectFromServer();
            if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kConnectTimeoutMs);
            return true;
        }
        // The first copy holds the lock but may not listen yet.
        QThread::msleep(100);
        if (lock_->tryLock(0)) return false;  // it ended meanwhile: we are the running copy now
    }
    return true;  // a running copy that never answers: still do not start a second one
}

void SingleInstanceGuard::listen() {
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(name_);  // a socket left behind by a copy that crashed
    server_->listen(name_);
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
                buffer->append(socket->readAll());
                if (buffer->size() > kMaxMessageBytes) socket->abort();
            });
            QObject::connect(socket, &QLocalSocket::disconnected, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                QStringList arguments;
                QString working_folder;
                if (buffer->size() <= kMaxMessageBytes && decode(*buffer, arguments, working_folder) && callback_)
                    callback_(arguments, working_folder);
                socket->deleteLater();
            });
        }
    });
}

}  // namespace velmor
