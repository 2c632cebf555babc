#pragma once
// The main window's public variables: the open archive and the view settings
// that the open-archive dialog writes and the tree builder and download
// windows read.

#include "archive/archive.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

namespace quellary {

struct ExplorerState {
    // The open archive; none before the first open. Shared: a download window
    // keeps the archive it writes into for its whole life, whatever the main
    // window opens meanwhile.
    std::shared_ptr<Archive> dbVTR;
    bool NeedToRedraw = false;    // reopen baseName and rebuild at the next activation
    std::int16_t viewDays = 0;    // days back the tree loads; WholeArchiveDays for all
    std::int16_t vwHighLight = 0; // messages younger than this many days are highlighted
    bool vwThread = false;        // build the thread branch
    bool vwDate = false;          // build the by-date branch
    bool vwAuthor = false;        // build the by-author branch
    std::int16_t exView = 0;      // 0 no thread expanded, 1 threads with recent messages, 2 all
    bool RedrawingTree = false;   // a tree build is in progress
    bool cSubj = true;            // labels show the subject (always)
    bool cAuthor = false;         // labels add the author
    bool cData = false;           // labels add the date
    QString baseName;             // full path of the archive to open
    std::int16_t bsType = 0;      // forum index of the open archive; 0 when not recognised
    QString kmbDomain;
    QString kmbTitleEnd;
    QString sForum;      // source key when the download command was given
    QStringList aForums; // the forum list as read by the open-archive dialog

    // Sets cSubj, cAuthor and cData from a message format text; false for an unknown text.
    bool applyMessageFormat(const QString& format);
};

inline const QString FormatSubject = QStringLiteral("Тема");
inline const QString FormatSubjectAuthor = QStringLiteral("Тема - Автор");
inline const QString FormatSubjectAuthorDate = QStringLiteral("Тема - Автор - Дата");

inline bool ExplorerState::applyMessageFormat(const QString& format) {
    if (format == FormatSubject) {
        cSubj = true, cAuthor = false, cData = false;
    } else if (format == FormatSubjectAuthor) {
        cSubj = true, cAuthor = true, cData = false;
    } else if (format == FormatSubjectAuthorDate) {
        cSubj = true, cAuthor = true, cData = true;
    } else {
        return false;
    }
    return true;
}

} // namespace quellary
