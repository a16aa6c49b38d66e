#pragma once

namespace velmor {

// The shell's entry: reads the command line, registers the facilities and hooks, builds the
// application context on its own thread, builds the application and runs the event loop. Never returns.
[[noreturn]] void run(int argc, char** argv);

}  // namespace velmor
