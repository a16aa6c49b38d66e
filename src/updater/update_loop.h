#pragma once

// The update loop: one background thread per process that keeps the program up
// to date in a staged rollout.
//
// Once started it fixes this installation's rollout bucket (the file
// "update-bucket" in the app data folder), waits 60 seconds, then runs one
// cycle every 6 hours plus a random 0 to 3,599 seconds, for as long as the
// process lives. A cycle:
//   1. GETs the release manifest from the configured endpoints;
//   2. stops quietly unless the release is newer than the running version,
//      the bucket lies below the manifest's "rollout" percentage and the user
//      has not postponed this same version during this run;
//   3. downloads the package into a private temporary file, verifies its
//      minisign signature against the configured public key and that the
//      signature names the offered version;
//   4. asks the user, through `ask_restart`, whether to restart and update now;
//   5. on "Обновить" starts the installer from that file in the configured
//      mode and calls `exit_process`;
//      on "Позже" removes the file and remembers the version so it is not
//      offered again this run.
// A failed cycle writes one line "updater: <message>" to standard error and
// the loop goes on with the next cycle after the usual wait.
//
// Wiring in the shell's setup (GUI thread, once):
//
//   const auto config = updater::built_in_update_config();
//   updater::UpdateCheckSettings settings;
//   settings.current_version = QStringLiteral("0.1.3");  // the package version
//   settings.endpoints = config.endpoints;
//   settings.pubkey = config.pubkey;
//   settings.install_mode = config.install_mode;
//   settings.app_data_dir = <app data folder, or empty if it cannot be resolved>;
//   settings.ask_restart = [](const updater::UpdateQuestion& question) {
//       // Called on the updater thread: show the dialog on the GUI thread
//       // (e.g. QMetaObject::invokeMethod(qApp, ..., Qt::BlockingQueuedConnection))
//       // and return true only for question.accept_button.
//   };
//   settings.exit_process = [] { /* end the process with exit code 0 */ };
//   updater::spawn_update_check(std::move(settings));

#include "updater/release_manifest.h"
#include "updater/update_question.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>

namespace updater {

// The loop's waits and network limits. The defaults are the production values;
// tests shorten them.
struct UpdateTimings {
    // Before the first check.
    std::chrono::milliseconds first_wait{std::chrono::seconds(60)};
    // Between two checks: between_checks + random_below(jitter_steps) * jitter_step,
    // drawn anew for every wait (six hours plus 0 to 3,599 seconds).
    std::chrono::milliseconds between_checks{std::chrono::seconds(21'600)};
    std::uint64_t jitter_steps = 3'600;
    std::chrono::milliseconds jitter_step{std::chrono::seconds(1)};
    // Network limits: the whole manifest request, the whole package download,
    // and the longest time either may go without receiving a byte.
    std::chrono::milliseconds check_timeout{std::chrono::seconds(60)};
    std::chrono::milliseconds download_timeout{std::chrono::minutes(30)};
    std::chrono::milliseconds stall_timeout{std::chrono::seconds(60)};
};

// Everything the loop takes from the shell, as plain values and callbacks.
struct UpdateCheckSettings {
    // The running program's version (semantic version text, e.g. "0.1.3").
    QString current_version;
    // The built-in updater configuration (see built_in_update_config.h).
    QStringList endpoints;  // release manifest URLs, tried in order
    QString pubkey;         // base64 of the minisign public key file
    QString install_mode;   // "passive"
    // The per-user app data folder; empty when it could not be resolved (the
    // bucket is then drawn for this run only).
    QString app_data_dir;

    // Asks the update question and returns true only when the user chose
    // `accept_button` ("Обновить"); the other button or closing the dialog is
    // false. Called on the updater thread and may block for as long as the
    // dialog is open; the GUI thread must not wait on the updater meanwhile.
    // If the GUI event loop has already ended, return false. An exception
    // thrown here counts as a failed cycle.
    std::function<bool(const UpdateQuestion&)> ask_restart;

    // Ends the process with exit code 0 after the installer has started.
    // Called on the updater thread. If it returns (for example because it only
    // asks the event loop to quit), the update loop stops for good.
    std::function<void()> exit_process;

    // The rest has production defaults and is set by tests only.
    UpdateTimings timings;
    QString target = default_update_target();  // key in the manifest's "platforms"
    // The largest package the loop downloads; a larger one fails the cycle.
    qint64 max_package_bytes = 512LL * 1024 * 1024;
    // Blocks for the given time; empty: sleeps the updater thread.
    std::function<void(std::chrono::milliseconds)> wait;
    // Writes one finished line (it ends with "\n"); empty: standard error.
    std::function<void(const QByteArray& line)> write_stderr_line;
};

// Starts the update loop on a thread of its own and returns at once. The loop
// runs until the process ends; nothing can stop or wait for it. Call once per
// process, after the QCoreApplication exists.
void spawn_update_check(UpdateCheckSettings settings);

// The loop itself, on the calling thread: never returns, unless exit_process
// returns after an accepted update.
void update_loop(UpdateCheckSettings settings);

}  // namespace updater
