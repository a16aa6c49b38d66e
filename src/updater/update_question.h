#pragma once

#include <QString>

#include <optional>

namespace updater {

// The restart question as the shell shows it: an information dialog with this
// title and text, and two buttons, accept_button first.
struct UpdateQuestion {
    QString title;
    QString text;
    QString accept_button;   // "Обновить": install now
    QString decline_button;  // "Позже": not again in this run
};

// Notes are trimmed; missing or blank notes give the one-line question.
UpdateQuestion build_update_question(const QString& version, const std::optional<QString>& notes);

}  // namespace updater
