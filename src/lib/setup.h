#pragma once
#include <optional>
#include <string>

namespace velmor {

class App;

// Runs once when the event loop is ready: the hidden main window with the saved theme, the start-up
// script and navigation policy, the reveal fallback, the tray icon with its menu and the update loop.
// An error text makes start-up fatal.
std::optional<std::string> setup_app(App& app);

}  // namespace velmor
