#include "browser/vtrexplorer.h"
#include "dialogs/translations.h"
#include "dialogs/widgetprompter.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quellary"));
    QApplication::setApplicationName(QStringLiteral("Quellary"));
    if (!quellary::InstallQtRussianTranslations())
        qWarning("Qt's Russian translations are not installed; standard dialogs stay in English");

    quellary::WidgetPrompter prompter;
    quellary::setPrompter(&prompter);

    quellary::VTRExplorer window;
    window.show();
    // The first activation opens the archive dialog; without a window manager
    // no activation event may come, so ask for it once here as well.
    QTimer::singleShot(0, &window, [&window] { window.Activate(); });
    const int rc = app.exec();
    quellary::setPrompter(nullptr);
    return rc;
}
