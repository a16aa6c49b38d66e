/*
 * Puts together the Russian texts of the restart dialog, whose body grows with the release notes.
 */
#include "updater/update_question.h"

namespace updater {

UpdateQuestion build_update_question(const QString& version, const std::optional<QString>& notes)
{
    const QString trimmed_notes = notes ? notes->trimmed() : QString();
    QString text = QStringLiteral("Доступна Velmor ") + version;
    if (trimmed_notes.isEmpty()) {
        text += QStringLiteral(". Перезапустить и обновить сейчас?");
    } else {
        // For version 1.2.0 and notes " Fixes \n", the version line, "Fixes" and the question
        // become three paragraphs with blank lines between them.
        text += QStringLiteral(".\n\n") + trimmed_notes + QStringLiteral("\n\nПерезапустить и обновить сейчас?");
    }
    return UpdateQuestion{
        QStringLiteral("Обновление Velmor"),
        text,
        QStringLiteral("Обновить"),
        QStringLiteral("Позже"),
    };
}

}  // namespace updater
