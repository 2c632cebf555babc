#include "archive/pagecache.h"
#include "config/programfolder.h"
#include "widgets/keyboardaccess.h"
#include "widgets/translations.h"
#include "widgets/widgetprompter.h"
#include "widgets/windowplacement.h"
#include "window/vtrexplorer.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QTimer>

int main(int argc, char** argv) {
    quellary::ReserveArchivePageCache();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quellary"));
    QApplication::setApplicationName(QStringLiteral("Quellary"));
    // Ties the windows to quellary.desktop and its icon (the Wayland app id).
    QApplication::setDesktopFileName(QStringLiteral("quellary"));
    // Every window opens inside its screen, dialogs centred on the main window.
    quellary::WindowPlacer placer;
    // Access letters underlined only while Alt is held.
    quellary::UseAccessLetterStyle();
    app.installEventFilter(&placer);
    // "quellary FILE" opens that archive in place of the open-archive dialog.
    QCommandLineParser arguments;
    arguments.setApplicationDescription(QStringLiteral("Архивы форумов для чтения без сети"));
    arguments.addHelpOption();
    arguments.addPositionalArgument(QStringLiteral("FILE"),
                                    QStringLiteral("архив сообщений, который открыть"),
                                    QStringLiteral("[FILE]"));
    arguments.process(app);
    const QStringList files = arguments.positionalArguments();
    if (files.size() > 1)
        arguments.showHelp(2);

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
    if (!files.isEmpty())
        window.setStartArchive(QFileInfo(files.first()).absoluteFilePath());
    window.RestoreWindowState();
    window.show();
    // The first activation opens the archive dialog; without a window manager
    // no activation event may come, so ask for it once here as well.
    QTimer::singleShot(0, &window, [&window] { window.Activate(); });
    const int rc = app.exec();
    quellary::setPrompter(nullptr);
    return rc;
}
