#pragma once
// Qt's own Russian translations for its standard dialogs and buttons
// ("ОК", "Отмена", the file dialog): the program speaks Russian throughout.

namespace quellary {

// Loads Qt's Russian translations into the application; false when they are
// not installed (the standard dialogs then stay in English).
bool InstallQtRussianTranslations();

} // namespace quellary
