#include "widgets/desktopviewer.h"

#include <QDesktopServices>
#include <QUrl>

namespace quellary {

bool DesktopViewerLauncher::openWithAssociatedProgram(const QString& path) {
    return StartAssociatedProgram(path);
}

bool DesktopViewerLauncher::openWithDesktop(const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

} // namespace quellary
