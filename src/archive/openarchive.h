#pragma once
// An open archive together with the file it was opened from and the forum that
// file name belongs to: the one thing the main window shows and the download
// windows write into.

#include "archive/archive.h"
#include "config/forumrecognition.h"

#include <QString>
#include <memory>

namespace quellary {

struct OpenArchive {
    // None before the first open. Shared: a download window keeps its own copy
    // of this value, so the archive it writes into lives as long as the window,
    // whatever the main window opens meanwhile.
    std::shared_ptr<Archive> dbVTR;
    QString path;           // the file it was opened from
    ForumRecognition forum; // by the file name; bsType 0 when no forum owns it

    bool isOpen() const { return dbVTR != nullptr; }
};

} // namespace quellary
