/*
 * Proposes a path for a forum's archive, checks the file name against the forum list and makes the
 * file. The check and the creation answer with a text for the user, empty on success, so
 * CreateNewArchive can hand on the first obstacle it meets: the name, then the folder, then the
 * archive itself. A proposal reserves nothing and goes through the same check as a typed name.
 */
#include "archive/newarchive.h"

#include "archive/archive.h"
#include "config/clock.h"
#include "config/forumini.h"
#include "config/forumlist.h"
#include "config/forumrecognition.h"

#include <QDir>
#include <QFileInfo>

namespace quellary {

namespace {

const QString Suffix = QStringLiteral(".mdb");

QString quoted(const QString& text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

QString ProposedArchivePath(const QString& sourceKey) {
    const QDir folder(GetPathDB(sourceKey));
    const QString year = QString::number(Now().date().year());
    QString name = sourceKey + Suffix;
    // The year joins the name only after the plain one is found taken, and n = 1 adds no number:
    // with "key.mdb" and "key2024.mdb" present, the third try is "key2024-2.mdb".
    for (int n = 1; QFileInfo::exists(folder.filePath(name)); ++n)
        name = sourceKey + year + (n == 1 ? QString() : QLatin1Char('-') + QString::number(n)) +
               Suffix;
    return folder.filePath(name);
}

QString ArchiveNameProblem(const QString& path, const QString& sourceKey) {
    const QString name = QFileInfo(path).fileName();
    const QStringList forums = GetForumList();
    // Entry 0 is not a forum key, which leaves index 0 free to mean that no forum matched.
    const QStringList keys = forums.mid(1);
    const int found = ForumIndexOfFileName(name, forums);
    const QString why = QStringLiteral(": по началу имени файла программа узнаёт, к какому "
                                       "форуму относится архив.");
    // With listed keys "ab" and "abc", "abc1.mdb" passes the prefix test for "abc" but is
    // recognised as "ab", so it is refused.
    if (!sourceKey.isEmpty()) {
        if (!name.startsWith(sourceKey, Qt::CaseInsensitive))
            return QStringLiteral("Имя архива форума %1 должно начинаться с %1, например %2")
                       .arg(sourceKey, sourceKey + Suffix) +
                   why + QStringLiteral(" Имя %1 не подходит.").arg(quoted(name));
        // A key listed before this one that also begins the name wins.
        if (found > 0 && forums[found].compare(sourceKey, Qt::CaseInsensitive) != 0)
            return QStringLiteral("Архив с именем %1 будет принят за архив форума %2, который "
                                  "стоит в forum.ini раньше: выберите другое имя.")
                .arg(quoted(name), forums[found]);
    } else if (found == 0) {
        if (keys.isEmpty())
            return QStringLiteral("В forum.ini не перечислено ни одного форума, и архив %1 не "
                                  "принадлежал бы никакому форуму.")
                .arg(quoted(name));
        // The return above guarantees that keys.first() exists.
        return QStringLiteral("Имя архива должно начинаться с ключа одного из форумов (%1), "
                              "например %2")
                   .arg(keys.join(QStringLiteral(", ")), keys.first() + Suffix) +
               why + QStringLiteral(" Имя %1 не подходит.").arg(quoted(name));
    }
    if (!name.endsWith(Suffix, Qt::CaseInsensitive))
        return QStringLiteral("Имя архива должно оканчиваться на %1: в списке архивов "
                              "показываются только такие файлы. Имя %2 не подходит.")
            .arg(Suffix, quoted(name));
    return {};
}

QString CreateNewArchive(const QString& path, const QString& sourceKey) {
    if (QString problem = ArchiveNameProblem(path, sourceKey); !problem.isEmpty())
        return problem;
    const QString folder = QFileInfo(path).absolutePath();
    // mkpath also succeeds for a folder that already exists; one made here stays if the creation
    // below fails.
    if (!QDir().mkpath(folder))
        return QStringLiteral("Не удалось создать папку %1").arg(folder);
    try {
        Archive::create(path);
    } catch (const ArchiveError& e) {
        // Only ArchiveError becomes text; other exceptions reach the caller.
        return e.message();
    }
    return {};
}

} // namespace quellary
