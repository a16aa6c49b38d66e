#include "updater/update_loop.h"

#include "updater/package_installer.h"
#include "updater/random_below.h"
#include "updater/rollout_bucket.h"
#include "updater/update_cycle.h"

#include <QThread>

namespace updater {

void update_loop(UpdateCheckSettings settings)
{
    settings = with_default_seams(std::move(settings));
    // The installer an earlier run started from its package is done with it by now.
    remove_leftover_update_packages();
    UpdateLoopState state;
    state.bucket = load_or_create_update_bucket(settings.app_data_dir);

    const UpdateTimings& timings = settings.timings;
    settings.wait(timings.first_wait);
    for (;;) {
        if (check_and_prompt(state, settings) == CycleEnd::process_exiting) {
            return;
        }
        const auto jitter = timings.jitter_step * static_cast<std::int64_t>(random_below(timings.jitter_steps));
        settings.wait(timings.between_checks + jitter);
    }
}

void spawn_update_check(UpdateCheckSettings settings)
{
    // The thread owns an event dispatcher, which the network requests need.
    // Neither it nor its QThread object is ever released: the loop lasts as
    // long as the process.
    QThread* thread = QThread::create(update_loop, std::move(settings));
    thread->setObjectName(QStringLiteral("updater"));
    thread->start();
}

}  // namespace updater
