/*
 * Checks that, once Qt's Russian translations are installed, a message box labels its standard
 * buttons in Russian.
 */
#include "widgets/translations.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <gtest/gtest.h>

using namespace quellary;

TEST(TranslationsTest, StandardButtonsReadInRussian) {
    // Comes before the box is made, so that its buttons are created with the translations in
    // place.
    ASSERT_TRUE(InstallQtRussianTranslations()) << "Debian's qt6-translations-l10n is missing";
    QMessageBox box(QMessageBox::Question, QStringLiteral("Вопрос"), QStringLiteral("Удалить?"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    auto caption = [&](QMessageBox::StandardButton b) {
        // The ampersand marks the keyboard shortcut and is not part of the visible word.
        return box.button(b)->text().remove(QLatin1Char('&'));
    };
    EXPECT_EQ(caption(QMessageBox::Cancel), QStringLiteral("Отмена"));
    EXPECT_EQ(caption(QMessageBox::Yes), QStringLiteral("Да"));
    EXPECT_EQ(caption(QMessageBox::No), QStringLiteral("Нет"));
}
