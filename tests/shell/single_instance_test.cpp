// The single-instance guard against other users of the machine: its lock and socket live where
// only this user can reach them, files planted by someone else are refused, and a copy that finds
// the lock held without an answer says so instead of ending quietly.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLockFile>
#include <QTemporaryDir>

#include <unistd.h>

#include "framework/single_instance.h"

using namespace velmor;

namespace {

constexpr uid_t kOtherUser = 65534;  // "nobody"
constexpr QFile::Permissions kOthersAccess = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                             QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;

class SingleInstanceTest : public testing::Test {
protected:
    void SetUp() override {
        saved_runtime_ = qgetenv("XDG_RUNTIME_DIR");
        ASSERT_TRUE(QDir().mkdir(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("XDG_RUNTIME_DIR", runtime().toUtf8());
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", saved_runtime_); }

    QString runtime() const { return home_.filePath("runtime"); }
    QString data() const { return home_.filePath("data/kg.velmor.desktop"); }

    SingleInstancePlace place() {
        std::string error;
        const auto found = single_instance_place("kg.velmor.desktop", data(), error);
        EXPECT_TRUE(found) << error;
        return found.value_or(SingleInstancePlace{});
    }

    // What a copy that starts now is told; it hands nothing over.
    static std::string start_error(const SingleInstancePlace& here) {
        SingleInstanceGuard copy(here, nullptr);
        const auto started = copy.start({"velmor-desktop", "--secret"}, "/home/user");
        EXPECT_FALSE(started.forwarded);
        return started.error.value_or("");
    }

    static bool give_to_other_user(const QString& path) {
        return ::lchown(QFile::encodeName(path).constData(), kOtherUser, kOtherUser) == 0;
    }

    int argc_ = 1;
    char program_[16] = "velmor-desktop";
    char* argv_[2] = {program_, nullptr};
    QCoreApplication app_{argc_, argv_};
    QTemporaryDir home_;
    QByteArray saved_runtime_;
};

TEST_F(SingleInstanceTest, SecondCopyHandsOverThroughThisUsersRuntimeFolder) {
    const SingleInstancePlace here = place();
    EXPECT_EQ(here.folder, runtime());
    EXPECT_TRUE(here.lock_file.startsWith(runtime() + "/kg.velmor.desktop-")) << here.lock_file.toStdString();
    EXPECT_TRUE(here.server_name.startsWith(runtime() + "/kg.velmor.desktop-")) << here.server_name.toStdString();

    QStringList received;
    QString received_folder;
    SingleInstanceGuard running(here, [&](const QStringList& arguments, const QString& folder) {
        received = arguments;
        received_folder = folder;
    });
    const auto first = running.start({"velmor-desktop"}, "/");
    ASSERT_FALSE(first.error) << *first.error;
    EXPECT_FALSE(first.forwarded);

    SingleInstanceGuard second(here, nullptr);
    const auto handed = second.start({"velmor-desktop", "--hidden"}, "/home/user");
    EXPECT_FALSE(handed.error) << handed.error.value_or("");
    EXPECT_TRUE(handed.forwarded);
    QElapsedTimer waited;
    waited.start();
    while (received.isEmpty() && waited.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(received, (QStringList{"velmor-desktop", "--hidden"}));
    EXPECT_EQ(received_folder, "/home/user");

    // Quitting gives both up.
    running.release();
    EXPECT_FALSE(QFileInfo::exists(here.lock_file));
    EXPECT_FALSE(QFileInfo::exists(here.server_name));
}

TEST_F(SingleInstanceTest, RuntimeFolderThatIsNotThisUsersAloneGivesWayToAPrivateDataFolder) {
    struct Case {
        const char* name;
        std::function<bool(const QString& runtime)> prepare;  // false: the folder could not be prepared
        bool needs_root = false;
    };
    const Case cases[] = {
        {"others may enter it",
         [](const QString& folder) { return QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther); }},
        {"not set", [](const QString&) { return qputenv("XDG_RUNTIME_DIR", ""); }},
        {"not absolute", [](const QString&) { return qputenv("XDG_RUNTIME_DIR", "runtime"); }},
        {"another user's", [](const QString& folder) { return give_to_other_user(folder); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && ::geteuid() != 0) continue;  // only root can give a folder away
        const QString folder = home_.filePath(QString("runtime-") + c.name);
        ASSERT_TRUE(QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("XDG_RUNTIME_DIR", folder.toUtf8());
        ASSERT_TRUE(c.prepare(folder));
        const SingleInstancePlace here = place();
        EXPECT_EQ(here.folder, data() + "/instance");
        EXPECT_EQ(QFileInfo(here.folder).permissions() & kOthersAccess, 0);
        EXPECT_EQ(here.lock_file, data() + "/instance/lock");
        EXPECT_EQ(here.server_name, data() + "/instance/socket");
    }
}

TEST_F(SingleInstanceTest, LockOrSocketPlantedByAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    const SingleInstancePlace here = place();

    // A lock that someone else made: this copy neither waits for nor talks to its owner.
    QFile planted_lock(here.lock_file);
    ASSERT_TRUE(planted_lock.open(QIODevice::WriteOnly));
    planted_lock.write("1\nvelmor-desktop\nhost\n");
    planted_lock.close();
    ASSERT_TRUE(give_to_other_user(here.lock_file));
    EXPECT_EQ(start_error(here), "the single-instance lock " + here.lock_file.toStdString() + " belongs to another user");
    ASSERT_TRUE(QFile::remove(here.lock_file));

    // The lock held by a running copy, but the socket someone else's: the arguments never go there.
    QLockFile held(here.lock_file);
    ASSERT_TRUE(held.tryLock(0));
    QLocalServer listener;
    ASSERT_TRUE(listener.listen(here.server_name));
    ASSERT_TRUE(give_to_other_user(here.server_name));
    EXPECT_EQ(start_error(here),
              "the single-instance socket " + here.server_name.toStdString() + " belongs to another user");
    EXPECT_FALSE(listener.waitForNewConnection(100));
}

TEST_F(SingleInstanceTest, HeldLockWithoutAnAnswerIsAnErrorNotAQuietExit) {
    const SingleInstancePlace here = place();
    QLockFile held(here.lock_file);  // a copy that took the lock and hangs before it listens
    ASSERT_TRUE(held.tryLock(0));

    EXPECT_EQ(start_error(here), "a running copy holds " + here.lock_file.toStdString() + " but does not answer");
}

}  // namespace
