#include "config/programfolder.h"
#include "widgets/translations.h"
#include "widgets/widgetprompter.h"
#include "window/vtrexplorer.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quellary"));
    QApplication::setApplicationName(QStringLiteral("Quellary"));
    // Ties the windows to quellary.desktop and its icon (the Wayland app id).
    QApplication::setDesktopFileName(QStringLiteral("quellary"));
    if (!quellary::InstallQtRussianTranslations())
        qWarning("Qt's Russian translations are not installed; standard dialogs stay in English");

    quellary::WidgetPrompter prompter;
    quellary::setPrompter(&prompter);

    // An installed program makes its per-user folder and forum.ini on the
    // first start. Without them it still starts: the open dialog then lists no
    // forums, and the user is told why.
    const QString problem = quellary::PrepareProgramFolder();
    if (!problem.isEmpty()) {
        qWarning("%s", qUtf8Printable(problem));
        quellary::prompter().message(problem +
                                         QStringLiteral("\r\nБез forum.ini список форумов пуст."),
                                     quellary::PromptIcon::Exclamation);
    }

    quellary::VTRExplorer window;
    window.show();
    // The first activation opens the archive dialog; without a window manager
    // no activation event may come, so ask for it once here as well.
    QTimer::singleShot(0, &window, [&window] { window.Activate(); });
    const int rc = app.exec();
    quellary::setPrompter(nullptr);
    return rc;
}
