#pragma once
// Opens exported files with the desktop's own handler for their type.

#include "export/viewerlauncher.h"

namespace quellary {

class DesktopViewerLauncher : public ViewerLauncher {
public:
    // The program associated with the file's type, as a new process with the
    // path as its one argument (no shell); the desktop's own "open" of the
    // file when no program is associated with it.
    bool openWithAssociatedProgram(const QString& path) override;
    // Asks the desktop to open the file: QDesktopServices, and xdg-open when
    // the platform has no service for it. False when neither could start.
    bool openWithDesktop(const QString& path) override;
};

} // namespace quellary
