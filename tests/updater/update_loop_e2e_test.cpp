// The whole loop on its own thread, started as the shell starts it, with the
// waits handed to the test so that it steps from cycle to cycle.

#include "e2e_fixture.h"

#include <chrono>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using updater_test::UpdateE2E;

// Stands in for the loop's sleep: records each wait and blocks until released.
struct WaitStepper {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<milliseconds> waits;
    std::size_t released = 0;

    void wait(milliseconds duration)
    {
        std::unique_lock lock(mutex);
        waits.push_back(duration);
        const std::size_t mine = waits.size();
        changed.notify_all();
        changed.wait(lock, [&] { return released >= mine; });
    }

    // Waits until the loop has reached its n-th wait.
    bool reached(std::size_t n, milliseconds patience = seconds(20))
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, patience, [&] { return waits.size() >= n; });
    }

    void release_one()
    {
        std::lock_guard lock(mutex);
        ++released;
        changed.notify_all();
    }
};

bool wait_for_exit(updater_test::Recorder& recorder)
{
    std::unique_lock lock(recorder.mutex);
    return recorder.changed.wait_for(lock, seconds(20), [&] { return recorder.exits > 0; });
}

TEST_F(UpdateE2E, LoopWaitsOffersPostponesAndInstallsANewerRelease)
{
    const QString marker = scratch_.filePath(QStringLiteral("installer-ran"));
    const QString first_signature = publish_package(QStringLiteral("velmor-0.2.0"), installer_package(marker), QStringLiteral("0.2.0"));
    server_.put(QStringLiteral("latest.json"),
                manifest(QStringLiteral("0.2.0"), server_.url(QStringLiteral("/velmor-0.2.0")), first_signature));
    recorder_->answers = {false, true};  // "Позже" to 0.2.0, "Обновить" to 0.3.0

    // The package an earlier run started its installer from is still in the temporary folder.
    const QString leftover = QDir(install_dir_.path()).filePath(QStringLiteral("velmor-update-Ab12Cd"));
    const QString unrelated = QDir(install_dir_.path()).filePath(QStringLiteral("velmor-notes.txt"));
    updater_test::write_file(leftover, "#!/bin/sh\n");
    updater_test::write_file(unrelated, "notes");

    auto stepper = std::make_shared<WaitStepper>();
    updater::UpdateCheckSettings loop_settings = settings();
    loop_settings.wait = [stepper](milliseconds duration) { stepper->wait(duration); };
    updater::spawn_update_check(loop_settings);

    // Before the first check: the left-over package is gone, the bucket is on disk and the loop waits 60 s.
    ASSERT_TRUE(stepper->reached(1));
    EXPECT_EQ(stepper->waits[0], seconds(60));
    const QByteArray bucket = updater_test::read_file(
        QDir(loop_settings.app_data_dir).filePath(QStringLiteral("update-bucket")));
    EXPECT_TRUE(bucket.size() == 1 || bucket.size() == 2) << bucket.toStdString();
    EXPECT_TRUE(server_.requests().isEmpty());
    EXPECT_FALSE(QFile::exists(leftover));
    EXPECT_TRUE(QFile::exists(unrelated));

    // Cycle 1 offers 0.2.0, the user postpones; then six hours and some.
    stepper->release_one();
    ASSERT_TRUE(stepper->reached(2));
    EXPECT_GE(stepper->waits[1], seconds(21'600));
    EXPECT_LT(stepper->waits[1], seconds(21'600 + 3'600));
    EXPECT_EQ(stepper->waits[1].count() % 1000, 0);
    EXPECT_EQ(server_.requests(), QStringList({QStringLiteral("/latest.json"), QStringLiteral("/velmor-0.2.0")}));

    // Cycle 2: the same version ends at the gate, without download.
    stepper->release_one();
    ASSERT_TRUE(stepper->reached(3));
    EXPECT_EQ(server_.requests().size(), 3);
    EXPECT_EQ(server_.requests().last(), QStringLiteral("/latest.json"));

    // Cycle 3: a newer release is offered at once and accepted.
    const QString second_signature = publish_package(QStringLiteral("velmor-0.3.0"), installer_package(marker), QStringLiteral("0.3.0"));
    server_.put(QStringLiteral("latest.json"),
                manifest(QStringLiteral("0.3.0"), server_.url(QStringLiteral("/velmor-0.3.0")), second_signature));
    stepper->release_one();
    ASSERT_TRUE(wait_for_exit(*recorder_));
    EXPECT_EQ(wait_for_file(marker), QByteArray("--passive\n"));

    std::unique_lock lock(recorder_->mutex);
    ASSERT_EQ(recorder_->questions.size(), 2u);
    EXPECT_TRUE(recorder_->questions[0].text.startsWith(QStringLiteral("Доступна Velmor 0.2.0.")));
    EXPECT_TRUE(recorder_->questions[1].text.startsWith(QStringLiteral("Доступна Velmor 0.3.0.")));
    EXPECT_TRUE(recorder_->stderr_lines.isEmpty()) << recorder_->stderr_lines.join().toStdString();
    EXPECT_EQ(installer_files().size(), 1);
    lock.unlock();
    // After the accepted update the loop ends: it never waits again.
    EXPECT_FALSE(stepper->reached(4, milliseconds(300)));
}

}  // namespace
