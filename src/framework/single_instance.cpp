#include "framework/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

#include <algorithm>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#else
#include <QMetaObject>

#include <filesystem>
#include <string_view>

#include "platform/instance_pipe.h"
#endif

namespace velmor {

namespace {
constexpr int kAnswerWaitMs = 2000;           // how long a running copy may take to answer a second one
constexpr qint64 kMaxMessageBytes = 1 << 20;  // arguments of a command line; anything larger is refused

std::string text(const QString& value) { return value.toStdString(); }

#if defined(Q_OS_UNIX)
constexpr QFile::Permissions kOthersAccess = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                             QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;

bool owned_by_this_user(const QFileInfo& info) { return info.ownerId() == ::geteuid(); }

// A real folder of this user's that no one else may list, enter or write to.
bool is_private_folder(const QString& path) {
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink() && owned_by_this_user(info) && !(info.permissions() & kOthersAccess);
}

// A file that someone else put where only this user should be able to write.
std::optional<std::string> foreign_file(const QString& path, const char* what) {
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) return std::nullopt;
    if (info.isSymLink() || !owned_by_this_user(info))
        return std::string("the single-instance ") + what + " " + text(path) + " belongs to another user";
    return std::nullopt;
}
#else
std::optional<std::string> foreign_file(const QString&, const char*) { return std::nullopt; }
#endif

// "instance" in the data folder, made for this user alone.
std::optional<QString> instance_folder_in(const QString& data_folder, std::string& error) {
    if (data_folder.isEmpty()) {
        error = "no data folder for the single-instance lock";
        return std::nullopt;
    }
    const QString folder = QDir(data_folder).filePath("instance");
    if (!QDir().mkpath(data_folder)) {
        error = "cannot create " + text(data_folder);
        return std::nullopt;
    }
    QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
#if defined(Q_OS_UNIX)
    const QFileInfo info(folder);
    if (info.isDir() && !info.isSymLink() && owned_by_this_user(info) && (info.permissions() & kOthersAccess))
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);  // an older, looser one
    if (!is_private_folder(folder)) {
        error = "the single-instance folder " + text(folder) + " is not this user's alone";
        return std::nullopt;
    }
#else
    if (!QFileInfo(folder).isDir()) {
        error = "cannot create " + text(folder);
        return std::nullopt;
    }
#endif
    return folder;
}

}  // namespace

QString single_instance_name(const QString& identifier, const QString& data_folder) {
    const QByteArray key = (identifier + '\n' + qEnvironmentVariable("USER") + '\n' + data_folder).toUtf8();
    return identifier + "-" + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16));
}

std::optional<SingleInstancePlace> single_instance_place(const QString& identifier, const QString& data_folder,
                                                         std::string& error) {
    const QString name = single_instance_name(identifier, data_folder);
#if defined(Q_OS_UNIX)
    // The session's runtime folder is shared by this user's programs: the name keeps profiles apart.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && is_private_folder(runtime)) {
        const QDir folder(runtime);
        return SingleInstancePlace{runtime, folder.filePath(name + ".lock"), folder.filePath(name + ".sock")};
    }
    // One folder per profile: short names keep the socket's path within the system's limit.
    const auto folder = instance_folder_in(data_folder, error);
    if (!folder) return std::nullopt;
    return SingleInstancePlace{*folder, QDir(*folder).filePath("lock"), QDir(*folder).filePath("socket")};
#else
    const auto folder = instance_folder_in(data_folder, error);
    if (!folder) return std::nullopt;
    return SingleInstancePlace{*folder, QDir(*folder).filePath("lock"), name};
#endif
}

SingleInstanceGuard::SingleInstanceGuard(SingleInstancePlace place, Callback callback)
    : place_(std::move(place)), callback_(std::move(callback)) {}

SingleInstanceGuard::~SingleInstanceGuard() { release(); }

void SingleInstanceGuard::release() {
    if (server_) server_->close();  // removes the socket it listened on
    server_.reset();
#if defined(Q_OS_WIN)
    pipe_.reset();  // stops its thread first: nothing reaches the receiver after this
    pipe_receiver_.reset();
#endif
    if (lock_ && lock_->isLocked()) lock_->unlock();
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

SingleInstanceGuard::Start SingleInstanceGuard::start(const QStringList& arguments, const QString& working_folder) {
    if (auto foreign = foreign_file(place_.lock_file, "lock")) return {false, foreign};
    // The lock file decides who is first when two copies start at the same moment.
    lock_ = std::make_unique<QLockFile>(place_.lock_file);
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0)) return {false, listen()};  // we are the running copy

    const QDeadlineTimer deadline(kAnswerWaitMs);
#if defined(Q_OS_WIN)
    // The key is read anew on every try: the running copy makes a new one when its name was taken.
    const std::filesystem::path folder(place_.folder.toStdWString());
    const std::string base = place_.server_name.toStdString();
    std::string error;
    for (;;) {
        const auto key = platform::instance_pipe_key(folder, false);
        if (!key) return {false, "cannot read the single-instance key in " + text(place_.folder)};
        const QByteArray message = encode(arguments, working_folder);
        const auto sent = platform::send_to_instance_pipe(platform::instance_pipe_name(base, *key),
                                                          std::string_view(message.constData(), message.size()),
                                                          static_cast<unsigned>(std::max<qint64>(deadline.remainingTime(), 1)),
                                                          error);
        if (sent == platform::PipeSend::sent) return {true, std::nullopt};
        if (sent == platform::PipeSend::failed) return {false, error};
        if (deadline.hasExpired()) break;
        // The first copy holds the lock but may not listen yet, or is moving to a new key.
        QThread::msleep(100);
        if (lock_->tryLock(0)) return {false, listen()};  // it ended meanwhile: we are the running copy now
    }
    return {false, "a running copy holds " + text(place_.lock_file) + " but does not answer: " + error};
#else
    for (;;) {
        // Only a socket of this user's may hear the arguments and the working folder.
        if (auto foreign = foreign_file(place_.server_name, "socket")) return {false, foreign};
        QLocalSocket socket;
        socket.connectToServer(place_.server_name);
        if (socket.waitForConnected(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)))) {
            socket.write(encode(arguments, working_folder));
            socket.flush();
            socket.disconnectFromServer();
            if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kAnswerWaitMs);
            return {true, std::nullopt};
        }
        if (deadline.hasExpired()) break;
        // The first copy holds the lock but may not listen yet.
        QThread::msleep(100);
        if (lock_->tryLock(0)) return {false, listen()};  // it ended meanwhile: we are the running copy now
    }
    return {false, "a running copy holds " + text(place_.lock_file) + " but does not answer"};
#endif
}

void SingleInstanceGuard::take_message(const QByteArray& message) {
    QStringList arguments;
    QString working_folder;
    if (message.size() <= kMaxMessageBytes && decode(message, arguments, working_folder) && callback_)
        callback_(arguments, working_folder);
}

std::optional<std::string> SingleInstanceGuard::listen() {
#if defined(Q_OS_WIN)
    // Messages arrive on the pipe's thread; the callback runs on the event loop.
    pipe_receiver_ = std::make_unique<QObject>();
    QObject* receiver = pipe_receiver_.get();
    std::string name;
    std::string error;
    pipe_ = platform::InstancePipeServer::listen(
        std::filesystem::path(place_.folder.toStdWString()), place_.server_name.toStdString(),
        static_cast<std::size_t>(kMaxMessageBytes),
        [this, receiver](std::string message) {
            QMetaObject::invokeMethod(
                receiver, [this, message = QByteArray::fromStdString(message)] { take_message(message); },
                Qt::QueuedConnection);
        },
        name, error);
    if (!pipe_) return "cannot listen at " + name + ": " + error;
    return std::nullopt;
#else
    if (auto foreign = foreign_file(place_.server_name, "socket")) return foreign;
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(place_.server_name);  // a socket left behind by a copy that crashed
    if (!server_->listen(place_.server_name))
        return "cannot listen at " + text(place_.server_name) + ": " + text(server_->errorString());
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
                buffer->append(socket->readAll());
                if (buffer->size() > kMaxMessageBytes) socket->abort();
            });
            QObject::connect(socket, &QLocalSocket::disconnected, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                take_message(*buffer);
                socket->deleteLater();
            });
        }
    });
    return std::nullopt;
#endif
}

}  // namespace velmor
