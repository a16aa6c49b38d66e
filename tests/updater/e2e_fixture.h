#pragma once

// Shared set-up of the end-to-end tests: a key pair from the signing script,
// the local update server, a scratch temporary folder for installer files and
// settings whose callbacks record what the loop does.

#include "test_support.h"

#include "updater/update_loop.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace updater_test {

// What the loop's callbacks saw; shared with the updater thread.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<updater::UpdateQuestion> questions;
    std::vector<bool> answers;  // answer to the n-th question; false when missing
    QList<QByteArray> stderr_lines;
    int exits = 0;
};

class UpdateE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        key_ = make_signing_key();
        // Installer files go to the temporary folder: point it at a scratch one.
        had_tmpdir_ = qEnvironmentVariableIsSet("TMPDIR");
        saved_tmpdir_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", install_dir_.path().toLocal8Bit());
    }

    void TearDown() override
    {
        if (had_tmpdir_) {
            qputenv("TMPDIR", saved_tmpdir_);
        } else {
            qunsetenv("TMPDIR");
        }
    }

    // A package that, started as the installer, writes its arguments to `marker`.
    QByteArray installer_package(const QString& marker) const
    {
        return "#!/bin/sh\necho \"$@\" > '" + marker.toLocal8Bit() + "'\n";
    }

    // Serves the package, signed as `version`, and returns the signature text
    // for its manifest entry.
    QString publish_package(const QString& name, const QByteArray& content, const QString& version) const
    {
        server_.put(name, content);
        return sign_file(*key_, server_.file_path(name), version);
    }

    // A manifest whose platforms entry for this build points at `package_path`.
    static QByteArray manifest(const QString& version, const QString& package_url, const QString& signature,
                               const QJsonObject& extra = {})
    {
        QJsonObject entry{{QStringLiteral("url"), package_url}, {QStringLiteral("signature"), signature}};
        QJsonObject object{{QStringLiteral("version"), version},
                           {QStringLiteral("pub_date"), QStringLiteral("2026-12-01T10:00:00Z")},
                           {QStringLiteral("platforms"), QJsonObject{{updater::default_update_target(), entry}}}};
        for (auto it = extra.begin(); it != extra.end(); ++it) {
            object.insert(it.key(), it.value());
        }
        return QJsonDocument(object).toJson();
    }

    updater::UpdateCheckSettings settings() const
    {
        updater::UpdateCheckSettings settings;
        settings.current_version = QStringLiteral("0.1.3");
        settings.endpoints = {server_.url(QStringLiteral("/latest.json"))};
        settings.pubkey = key_->pubkey;
        settings.install_mode = QStringLiteral("passive");
        settings.app_data_dir = app_data_.filePath(QStringLiteral("kg.velmor.desktop"));
        settings.timings.check_timeout = std::chrono::milliseconds(3000);
        settings.timings.download_timeout = std::chrono::milliseconds(3000);
        settings.timings.stall_timeout = std::chrono::milliseconds(3000);
        settings.max_package_bytes = 1024 * 1024;
        auto recorder = recorder_;
        settings.ask_restart = [recorder](const updater::UpdateQuestion& question) {
            std::lock_guard lock(recorder->mutex);
            recorder->questions.push_back(question);
            const std::size_t index = recorder->questions.size() - 1;
            recorder->changed.notify_all();
            return index < recorder->answers.size() && recorder->answers[index];
        };
        settings.exit_process = [recorder] {
            std::lock_guard lock(recorder->mutex);
            ++recorder->exits;
            recorder->changed.notify_all();
        };
        settings.write_stderr_line = [recorder](const QByteArray& line) {
            std::lock_guard lock(recorder->mutex);
            recorder->stderr_lines.append(line);
            recorder->changed.notify_all();
        };
        return settings;
    }

    // Installer files written to the temporary folder so far.
    QStringList installer_files() const
    {
        return QDir(install_dir_.path()).entryList({QStringLiteral("velmor-update-*")}, QDir::Files);
    }

    // Waits up to five seconds for a file that a started installer writes.
    static QByteArray wait_for_file(const QString& path)
    {
        for (int i = 0; i < 100 && !QFile::exists(path); ++i) {
            QThread::msleep(50);
        }
        QThread::msleep(50);  // let the writer finish its line
        return QFile::exists(path) ? read_file(path) : QByteArray();
    }

    LocalUpdateServer server_;
    std::unique_ptr<SigningKey> key_;
    QTemporaryDir install_dir_;
    QTemporaryDir app_data_;
    QTemporaryDir scratch_;
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
    bool had_tmpdir_ = false;
    QByteArray saved_tmpdir_;
};

}  // namespace updater_test
