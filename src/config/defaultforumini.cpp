#include "config/defaultforumini.h"

#include "config/forumtable.h"
#include "config/inifile.h"

#include <QFile>
#include <QFileInfo>
#include <cstdio>

namespace quellary {

bool WriteDefaultForumIni(const QString& path, ExistingForumIni existing) {
    const QString draft = path + QStringLiteral(".new");
    QFile::remove(draft); // left by an earlier start that stopped half-way
    const IniFile ini(draft);
    const QString forums = QStringLiteral("FORUMS");
    bool ok = ini.setValue(forums, QStringLiteral("max"), QString::number(KnownForums.size()));
    for (std::size_t i = 0; ok && i < KnownForums.size(); ++i)
        ok = ini.setValue(forums, QLatin1Char('f') + QString::number(i + 1),
                          KnownForums[i].key.toString());
    for (std::size_t i = 0; ok && i < KnownForums.size(); ++i)
        ok = ini.setValue(KnownForums[i].key.toString(), QStringLiteral("name"),
                          KnownForums[i].displayName.toString());
    // The address keys a run needs, empty, where the user is to fill them in.
    for (const ForumInfo& forum : KnownForums)
        for (QStringView key : forum.addressKeys)
            if (ok && !key.isEmpty())
                ok = ini.setValue(forum.key.toString(), key.toString(), QString());
    if (ok)
        ok = ini.setValue(QStringLiteral("LOG"), QStringLiteral("IsLog"), QStringLiteral("0"));
    // QFile::rename never replaces an existing file: a forum.ini that another
    // copy of the program made in the meantime stays as it is. rename(2)
    // replaces in one step, so no moment is left without a forum.ini.
    if (ok && existing == ExistingForumIni::Keep && QFile::rename(draft, path))
        return true;
    if (ok && existing == ExistingForumIni::Replace &&
        std::rename(QFile::encodeName(draft).constData(), QFile::encodeName(path).constData()) == 0)
        return true;
    QFile::remove(draft);
    return existing == ExistingForumIni::Keep && QFileInfo(path).isFile();
}

} // namespace quellary
