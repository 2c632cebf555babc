#pragma once
// The main window's state as one value: what the open-archive dialog chose
// (the file, the request to open it and the view settings) and the archive
// that is open with its forum.

#include "archive/openarchive.h"
#include "dialogs/frmopen.h"

namespace quellary {

struct ExplorerState : OpenChoice {
    // The open archive, the file it came from and its forum; the dialog's
    // baseName may name another file until the next activation opens it.
    OpenArchive archive;
};

} // namespace quellary
