#include "widgets/desktopviewer.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace quellary {

bool DesktopViewerLauncher::openWithAssociatedProgram(const QString& path) {
    const QString program = FindExec(path);
    if (!program.isEmpty())
        return QProcess::startDetached(program, {path});
    return openWithDesktop(path);
}

bool DesktopViewerLauncher::openWithDesktop(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(absolute)))
        return true;
    // An absolute path, so that it never reads as an option of xdg-open.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {absolute});
}

} // namespace quellary
