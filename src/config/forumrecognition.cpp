/*
 * Matches an archive's file name against the forum list, then uses the matched source key as the
 * forum.ini section that supplies the domain and caption texts.
 */
#include "config/forumrecognition.h"

#include "config/forumlist.h"
#include "config/inifile.h"

#include <QFileInfo>

namespace quellary {

std::int16_t ForumIndexOfFileName(const QString& fileName, const QStringList& forums) {
    // The first match wins, so a key that begins a later, longer key hides it; an empty entry
    // would match every name.
    for (qsizetype i = 1; i < forums.size() && i <= INT16_MAX; ++i)
        if (!forums[i].isEmpty() && fileName.startsWith(forums[i], Qt::CaseInsensitive))
            return static_cast<std::int16_t>(i);
    return 0;
}

ForumRecognition RecogniseForum(const QString& basePath) {
    ForumRecognition r;
    const QString fileName = QFileInfo(basePath).fileName().toLower();
    const QStringList forums = GetForumList();
    r.bsType = ForumIndexOfFileName(fileName, forums);
    // Index 0 is the placeholder entry, not a section name, so the texts stay empty.
    if (!r.recognised())
        return r;
    const QString key = forums[r.bsType];
    r.sourceKey = key;
    r.domain = ReadForumIni(key, QStringLiteral("DOMAIN"));
    // A missing "name" reads as empty, leaving the caption as " (path)" and the suffix as " - ".
    const QString name = ReadForumIni(key, QStringLiteral("name"));
    r.caption = name + QStringLiteral(" (") + basePath + QStringLiteral(")");
    r.titleSuffix = QStringLiteral(" - ") + name;
    return r;
}

} // namespace quellary
