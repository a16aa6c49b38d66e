#pragma once
// The termination signals (TERM, as from a session's end or `kill`, and INT, Ctrl-C in a terminal)
// end the program as its own quit does: the window state is saved and the running copy's
// single-instance socket and lock file are removed.
namespace velmor {

class App;

// Installs the handlers; the quit itself runs on the event loop. Without POSIX signals, nothing.
void quit_on_termination_signals(App& app);

}  // namespace velmor
