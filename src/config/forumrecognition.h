#pragma once
// Which forum an archive belongs to, told by its file name: the first listed
// forum whose source key begins the name, ignoring letter case.

#include <QString>
#include <QStringList>
#include <cstdint>

namespace quellary {

// Read for every forum, whatever its kind (`domain` and `titleSuffix` were
// called kmbDomain and kmbTitleEnd, after the one forum that first used them).
struct ForumRecognition {
    std::int16_t bsType = 0; // index in the forum list; 0 when not recognised
    QString sourceKey; // the forum's source key, the list's entry bsType; empty when not recognised
    QString domain;    // the "DOMAIN" of the forum's forum.ini section (host of its pages)
    QString titleSuffix; // " - " + the forum's "name": ends a download window's caption
    QString caption;     // name + " (" + path + ")"; empty when not recognised
    bool recognised() const { return bsType != 0; }
};

// The index of the first entry 1..N of `forums` that begins `fileName`, ignoring case; 0 if none.
std::int16_t ForumIndexOfFileName(const QString& fileName, const QStringList& forums);

// Reads the forum list and the found forum's "DOMAIN" and "name" from forum.ini.
ForumRecognition RecogniseForum(const QString& basePath);

} // namespace quellary
