#pragma once
#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <optional>

#include "framework/app.h"

namespace velmor {

struct SetThemeArgs {
    QString mode;
    bool dark = false;
};

struct SetUnreadArgs {
    std::uint32_t count = 0;
};

// The page's commands (`app_ready`, `set_theme`, `set_unread`, and `set_language`, which puts Qt's
// own dialogs into the page's language); nothing for any other name (the bridge answers "not found").
std::optional<CommandReply> dispatch_shell_command(App& app, const CommandRequest& request);

// Argument readers: an error text that names the key and the command, or the arguments.
struct ArgsError {
    QString message;
};
std::optional<ArgsError> read_set_theme_args(const QJsonObject& args, SetThemeArgs& out);
std::optional<ArgsError> read_set_unread_args(const QJsonObject& args, SetUnreadArgs& out);

}  // namespace velmor
