#pragma once
#include <optional>

#include "framework/app.h"

namespace velmor {

// The granted framework and facility commands that the page's scripts use, and the read-only app and
// window queries. Nothing for a command the framework does not implement ("not found").
std::optional<CommandReply> run_framework_command(App& app, const CommandRequest& request);

}  // namespace velmor
