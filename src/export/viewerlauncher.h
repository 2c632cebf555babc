#pragma once
// Opening an exported file for viewing. The export calls the interface; the
// window layer supplies the implementation, tests record the calls.

#include <QString>

namespace quellary {

class ViewerLauncher {
public:
    virtual ~ViewerLauncher() = default;
    // "OpenNewIE" = 1: the program associated with the file, started as a new
    // process with the path as its one argument. False when it could not be started.
    virtual bool openWithAssociatedProgram(const QString& path) = 0;
    // "OpenNewIE" = 0: the desktop's own "open" of the file.
    virtual bool openWithDesktop(const QString& path) = 0;
};

// The text before the first NUL character (all of it when there is none).
QString CutAtNul(const QString& text);

// The program associated with the file's MIME type in the desktop's MIME
// database: "xdg-mime query filetype", "xdg-mime query default", then the
// program of the Exec line of that .desktop file in the XDG data folders.
// Empty when any step fails or takes too long.
QString FindExec(const QString& path);

// Starts FindExec(path) as a detached process with `path` as its one argument,
// without a shell. False when there is no program or it could not be started.
bool StartAssociatedProgram(const QString& path);

} // namespace quellary
