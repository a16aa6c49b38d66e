/*
 * Runs one update cycle from check to installer start and turns its outcome into a CycleEnd. The
 * settings become an UpdaterConfig, from which a new Updater is built each time, so between cycles
 * only the UpdateLoopState carries anything over. The steps go from cheap to costly: manifest,
 * rollout gate, download, question, install. Standard exceptions from these steps end in one
 * written line instead of leaving the cycle.
 */
#include "updater/update_cycle.h"

#include "updater/rollout_gate.h"
#include "updater/update_error.h"
#include "updater/updater_facility.h"

#include <cstdio>
#include <thread>

namespace updater {
namespace {

UpdaterConfig updater_config(const UpdateCheckSettings& settings)
{
    UpdaterConfig config;
    config.current_version = settings.current_version;
    config.endpoints = settings.endpoints;
    config.pubkey = settings.pubkey;
    config.install_mode = settings.install_mode;
    config.target = settings.target;
    config.check_timeout = settings.timings.check_timeout;
    config.download_timeout = settings.timings.download_timeout;
    config.stall_timeout = settings.timings.stall_timeout;
    config.max_package_bytes = settings.max_package_bytes;
    return config;
}

// Whatever the callback throws, even something not derived from std::exception, leaves here as an
// UpdateError, which the handler in check_and_prompt can catch.
bool ask_user(const UpdateCheckSettings& settings, const UpdateQuestion& question)
{
    if (!settings.ask_restart) {
        throw UpdateError("no way to ask the update question");
    }
    try {
        return settings.ask_restart(question);
    } catch (...) {
        // Reported with this error's own text only, like every cycle error.
        throw UpdateError("the update question failed");
    }
}

}  // namespace

// Must run before check_and_prompt, whose failure path calls write_stderr_line without testing it;
// an empty std::function would throw from inside that handler.
UpdateCheckSettings with_default_seams(UpdateCheckSettings settings)
{
    if (!settings.wait) {
        settings.wait = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
    }
    if (!settings.write_stderr_line) {
        settings.write_stderr_line = [](const QByteArray& line) {
            std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
            std::fflush(stderr);
        };
    }
    return settings;
}

CycleEnd check_and_prompt(UpdateLoopState& state, const UpdateCheckSettings& settings)
{
    try {
        // Built inside the try, so that a bad configuration counts as a failed cycle.
        Updater updater(updater_config(settings));
        const std::optional<AvailableUpdate> update = updater.check();
        if (!update) {
            return CycleEnd::quiet;
        }
        if (!passes_rollout_gate(state.bucket, rollout_percentage(update->manifest_json), update->version,
                                 state.declined_version)) {
            return CycleEnd::quiet;
        }
        const std::unique_ptr<PackageFile> package = updater.download(*update);
        const UpdateQuestion question = build_update_question(update->version, update->notes);
        if (!ask_user(settings, question)) {
            // Holds one version: declining a later release replaces the earlier one. The gate
            // reads it in the next cycle, before any download.
            state.declined_version = update->version;
            return CycleEnd::declined;  // dropping the package removes its file
        }
        updater.install(*package);
        if (!settings.exit_process) {
            throw UpdateError("no way to end the process for the installer");
        }
        settings.exit_process();
        return CycleEnd::process_exiting;
    } catch (const std::exception& error) {
        settings.write_stderr_line(QByteArray("updater: ") + error.what() + '\n');
        return CycleEnd::failed;
    }
}

}  // namespace updater
