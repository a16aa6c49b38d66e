#pragma once
// What the application context is built with from the layers above it: the digests of the scripts
// that the shell injects into every page and the executable's own icon.
#include <string>
#include <vector>

#include "context/app_context.h"

namespace velmor {

// The six global script digests of the policy: the framework's page scripts and the start-up
// script, each as the main window injects it.
std::vector<std::string> page_script_digests();

AppContextInputs shell_context_inputs();

}  // namespace velmor
