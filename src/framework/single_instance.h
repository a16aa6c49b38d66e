#pragma once
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

namespace velmor {

// One running copy per application identifier and user. A second copy hands its arguments and working
// folder to the running copy and ends with exit code 0 before it creates any window.
class SingleInstanceGuard {
public:
    using Callback = std::function<void(const QStringList& arguments, const QString& working_folder)>;

    // `name` identifies the copy (identifier, user and data folder); `callback` runs in the running copy.
    SingleInstanceGuard(QString name, Callback callback);
    ~SingleInstanceGuard();

    // In a second copy: forwards and returns true (the caller exits 0). In the first: starts listening.
    bool forward_to_running_copy(const QStringList& arguments, const QString& working_folder);
    void listen();

    // The message a second copy sends: JSON {args, cwd}. Exposed for tests.
    static QByteArray encode(const QStringList& arguments, const QString& working_folder);
    static bool decode(const QByteArray& message, QStringList& arguments, QString& working_folder);

private:
    QString name_;
    Callback callback_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
};

// The guard's name for an identifier: per user, and per data folder so that separate profiles
// (and test runs) do not meet.
QString single_instance_name(const QString& identifier, const QString& data_folder);

}  // namespace velmor
