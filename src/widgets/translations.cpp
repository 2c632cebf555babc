/*
 * Loads Qt's Russian catalogue from the library's translations folder, trying qt_ru and then
 * qtbase_ru, and installs the first one that loads.
 */
#include "widgets/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace quellary {

bool InstallQtRussianTranslations() {
    auto* translator = new QTranslator(QCoreApplication::instance());
    // "qt_ru" names the base module's catalogue together with the others.
    if (!translator->load(QStringLiteral("qt_ru"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        !translator->load(QStringLiteral("qtbase_ru"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    // Installing does not take ownership; the translator lives on as a child of the application
    // object.
    QCoreApplication::installTranslator(translator);
    return true;
}

} // namespace quellary
