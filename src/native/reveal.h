#pragma once

namespace velmor {

class App;

// Shows and focuses the main window the first time it is called in the process; nothing after.
void show_main_window_once(App& app);

// Shows the main window 5 seconds from now unless app_ready has already done so.
void spawn_reveal_fallback(App& app);

}  // namespace velmor
