#include "native/reveal.h"

#include <QTimer>

#include "framework/app.h"
#include "framework/main_window.h"
#include "native/shell_state.h"

namespace velmor {

namespace {
constexpr int REVEAL_FALLBACK_MS = 5000;
}

void show_main_window_once(App& app) {
    if (MAIN_SHOWN.exchange(true)) return;
    MainWindow* window = app.window("main");
    if (!window) return;
    window->show_window();
    window->set_focus();
}

void spawn_reveal_fallback(App& app) {
    // A timer on the event loop: nothing waits for it or cancels it, and the atomic swap above keeps
    // exactly one of it and app_ready showing the window.
    QTimer::singleShot(REVEAL_FALLBACK_MS, [&app] { show_main_window_once(app); });
}

}  // namespace velmor
