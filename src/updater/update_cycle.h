#pragma once

#include "updater/update_loop.h"

#include <QString>

#include <cstdint>

namespace updater {

// The two values that live across cycles, owned by the loop alone.
struct UpdateLoopState {
    std::uint64_t bucket = 0;
    QString declined_version;  // the version last answered "Позже"; empty at start
};

enum class CycleEnd {
    quiet,            // no update, or the rollout gate said no
    failed,           // one "updater: " line was written
    declined,         // the user answered "Позже"
    process_exiting,  // the installer started and exit_process was called
};

// One check-and-prompt cycle (`settings` with its callbacks filled in).
CycleEnd check_and_prompt(UpdateLoopState& state, const UpdateCheckSettings& settings);

// Fills the empty `wait` and `write_stderr_line` with the production ones.
UpdateCheckSettings with_default_seams(UpdateCheckSettings settings);

}  // namespace updater
