#pragma once
// A viewer launcher that records which files it was asked to show, so that an
// export in a test opens nothing.

#include "export/viewerlauncher.h"

#include <QStringList>

namespace quellary::test {

class RecordingViewer : public ViewerLauncher {
public:
    bool openWithAssociatedProgram(const QString& path) override {
        calls << QStringLiteral("program:") + path;
        return startResult;
    }
    bool openWithDesktop(const QString& path) override {
        calls << QStringLiteral("desktop:") + path;
        return desktopResult;
    }
    QStringList calls;
    bool startResult = true;   // what starting the associated program reports
    bool desktopResult = true; // what the desktop's "open" reports
};

} // namespace quellary::test
