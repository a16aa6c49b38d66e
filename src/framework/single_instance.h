#pragma once
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLocalServer;
class QLockFile;
class QObject;

namespace velmor {

#if defined(Q_OS_WIN)
namespace platform {
class InstancePipeServer;
}
#endif

// Where the guard keeps its lock file and its socket: a folder that only this user can use, so that
// no other user of the machine can hold the lock, plant the socket or read what a second copy sends.
struct SingleInstancePlace {
    QString folder;
    QString lock_file;
    QString server_name;  // the socket's path (Unix), or the pipe's name without its user and key (Windows)
};

// The place for an identifier and a data folder. Unix: $XDG_RUNTIME_DIR when it is a folder of this
// user's that no one else may enter, else "instance" in the data folder, created for this user
// alone; Windows: "instance" in the (per-user) data folder, which also keeps the random key of the
// pipe's name (platform/instance_pipe.h). Nothing, with `error` set, when neither can be had.
std::optional<SingleInstancePlace> single_instance_place(const QString& identifier, const QString& data_folder,
                                                         std::string& error);

// One running copy per application identifier and user. A second copy hands its arguments and working
// folder to the running copy and ends with exit code 0 before it creates any window.
class SingleInstanceGuard {
public:
    using Callback = std::function<void(const QStringList& arguments, const QString& working_folder)>;

    // `callback` runs in the running copy, on its event loop.
    SingleInstanceGuard(SingleInstancePlace place, Callback callback);
    ~SingleInstanceGuard();

    // Takes the lock and listens (this copy runs), or hands the arguments to the copy that holds the
    // lock (the caller exits 0). An error when the lock or the socket belongs to another user, or
    // when a copy holds the lock but none answered: this copy must not start, and must say why.
    struct Start {
        bool forwarded = false;
        std::optional<std::string> error;
    };
    Start start(const QStringList& arguments, const QString& working_folder);

    // Gives up the lock and removes the socket (the running copy, when it quits).
    void release();

    // The message a second copy sends: JSON {args, cwd}. Exposed for tests.
    static QByteArray encode(const QStringList& arguments, const QString& working_folder);
    static bool decode(const QByteArray& message, QStringList& arguments, QString& working_folder);

private:
    std::optional<std::string> listen();
    void take_message(const QByteArray& message);

    SingleInstancePlace place_;
    Callback callback_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;  // Unix
#if defined(Q_OS_WIN)
    std::unique_ptr<QObject> pipe_receiver_;              // brings the pipe's messages to the event loop
    std::unique_ptr<platform::InstancePipeServer> pipe_;
#endif
};

// The guard's name for an identifier: per user, and per data folder so that separate profiles
// (and test runs) do not meet.
QString single_instance_name(const QString& identifier, const QString& data_folder);

}  // namespace velmor
