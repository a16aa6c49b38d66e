/*
 * Checks the wording of the update question without server or dialog, by building it from a
 * version and optional notes and comparing the result with the full expected strings.
 */
#include "updater/update_question.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(UpdateQuestion, TextCarriesTrimmedNotesOnlyWhenThereAreAny)
{
    const QString short_form = QStringLiteral("Доступна Velmor 0.2.0. Перезапустить и обновить сейчас?");
    // Missing, empty and blank notes all give the one-line form. In the last case trimming removes
    // only the outer whitespace: the line break between the items and the indent of the second
    // stay.
    const std::pair<std::optional<QString>, QString> cases[] = {
        {std::nullopt, short_form},
        {QString(), short_form},
        {QStringLiteral(" \n\t "), short_form},
        {QStringLiteral("Исправления"),
         QStringLiteral("Доступна Velmor 0.2.0.\n\nИсправления\n\nПерезапустить и обновить сейчас?")},
        {QStringLiteral("\n  - звонки\n  - чаты  \n"),
         QStringLiteral("Доступна Velmor 0.2.0.\n\n- звонки\n  - чаты\n\nПерезапустить и обновить сейчас?")},
    };
    for (const auto& [notes, expected] : cases) {
        EXPECT_EQ(updater::build_update_question(QStringLiteral("0.2.0"), notes).text, expected);
    }
}

TEST(UpdateQuestion, DialogTitleAndButtons)
{
    const updater::UpdateQuestion question = updater::build_update_question(QStringLiteral("1.0.0"), std::nullopt);
    EXPECT_EQ(question.title, QStringLiteral("Обновление Velmor"));
    EXPECT_EQ(question.accept_button, QStringLiteral("Обновить"));
    EXPECT_EQ(question.decline_button, QStringLiteral("Позже"));
}

}  // namespace
