#include "config/programfolder.h"

#include "config/defaultforumini.h"
#include "config/inifile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace quellary {

namespace {

const QString ForumIni = QStringLiteral("forum.ini");

// True when `folder` is the top of this project's CMake build tree: its
// CMakeCache.txt names the project's binary folder. A cache of some other
// project (or a stray one in a home folder) does not count.
bool isBuildTreeTop(const QDir& folder) {
    QFile cache(folder.filePath(QStringLiteral("CMakeCache.txt")));
    if (!cache.open(QIODevice::ReadOnly))
        return false;
    while (!cache.atEnd()) {
        if (cache.readLine().startsWith("Quellary_BINARY_DIR:"))
            return true;
    }
    return false;
}

bool liesInBuildTree(const QString& folder) {
    QDir dir(folder);
    do {
        if (isBuildTreeTop(dir))
            return true;
    } while (dir.cdUp());
    return false;
}

struct Decision {
    QString folder;
    bool perUser = false;
};

const Decision& decision() {
    static const Decision decided = [] {
        const QString perUser = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        const QString folder = ChooseProgramFolder(QCoreApplication::applicationDirPath(), perUser);
        return Decision{folder, folder == perUser};
    }();
    return decided;
}

} // namespace

QString ChooseProgramFolder(const QString& executableFolder, const QString& perUserFolder) {
    if (executableFolder.isEmpty()) // not known: no application object yet
        return perUserFolder;
    if (QFileInfo(QDir(executableFolder).filePath(ForumIni)).isFile() ||
        liesInBuildTree(executableFolder))
        return executableFolder;
    return perUserFolder;
}

QString ProgramFolder() {
    QString home = qEnvironmentVariable("QUELLARY_HOME");
    if (!home.isEmpty()) {
        while (home.size() > 1 && home.endsWith(QLatin1Char('/')))
            home.chop(1);
        return home;
    }
    return decision().folder;
}

QString ForumIniPath() {
    return ProgramFolder() + QStringLiteral("/forum.ini");
}

QString CreateProgramFolder(const QString& folder) {
    if (!QDir().mkpath(folder))
        return QStringLiteral("Не удалось создать папку программы ") + folder;
    const QString ini = QDir(folder).filePath(ForumIni);
    if (QFileInfo(ini).isFile())
        return {};
    if (QString refused = IniFile(ini).refusal(); !refused.isEmpty())
        return refused;
    if (!WriteDefaultForumIni(ini))
        return QStringLiteral("Не удалось записать ") + ini;
    return {};
}

QString PrepareProgramFolder() {
    if (qEnvironmentVariableIsEmpty("QUELLARY_HOME") && decision().perUser) {
        if (QString problem = CreateProgramFolder(decision().folder); !problem.isEmpty())
            return problem;
    }
    // A forum.ini that is there but is not read is as good as none.
    return IniFile(ForumIniPath()).refusal();
}

} // namespace quellary
