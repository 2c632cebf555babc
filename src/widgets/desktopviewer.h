#pragma once
// Opens exported files in the desktop's viewer.

#include "export/viewerlauncher.h"

namespace quellary {

class DesktopViewerLauncher : public ViewerLauncher {
public:
    // The program associated with the file's type, as a new process with the
    // path as its one argument (no shell).
    bool openWithAssociatedProgram(const QString& path) override;
    // Asks the desktop to open the file.
    bool openWithDesktop(const QString& path) override;
};

} // namespace quellary
