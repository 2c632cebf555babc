#include "config/programfolder.h"

#include "config/defaultforumini.h"
#include "config/forumini.h"
#include "config/inifile.h"
// The table only: plain data, which this layer may read without the download library.
#include "config/forumtable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

const QString& decidedFolder() {
    static const QString decided =
        ChooseProgramFolder(QCoreApplication::applicationDirPath(),
                            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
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
    return decidedFolder();
}

QString ForumIniPath() {
    return ProgramFolder() + QStringLiteral("/forum.ini");
}

namespace {

QString unreadableText(const QString& path, int error) {
    return QStringLiteral("Не удаётся прочитать файл %1: %2")
        .arg(path, error == EACCES ? QStringLiteral("нет прав на чтение")
                                   : QString::fromLocal8Bit(std::strerror(error)));
}

// True for the content of a file that lists nothing: blank lines, the
// "[FORUMS]" header and "max" keys (what a start without forum.ini used to
// leave behind), after a UTF-8 mark.
bool listsNothing(QByteArray data) {
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    for (QByteArray line : data.split('\n')) {
        line = line.trimmed(); // CR of CR LF, spaces, TABs
        if (line.isEmpty())
            continue;
        if (line.startsWith('[') && line.endsWith(']') &&
            line.mid(1, line.size() - 2).trimmed().toLower() == "forums")
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq > 0 && line.left(eq).trimmed().toLower() == "max")
            continue;
        return false;
    }
    return true;
}

// Reads the whole file when it is a regular file of a size IniFile reads. Opened
// without blocking and examined through the descriptor, so a FIFO is never
// waited on. `error` is the errno of a failure.
enum class ReadOutcome { Read, Missing, Refused, Failed };
ReadOutcome readWhole(const QString& path, QByteArray& data, int& error) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return error == ENOENT || error == ENOTDIR ? ReadOutcome::Missing : ReadOutcome::Failed;
    }
    struct stat st {};
    ReadOutcome outcome = ReadOutcome::Read;
    if (::fstat(fd, &st) != 0) {
        error = errno;
        outcome = ReadOutcome::Failed;
    } else if (!S_ISREG(st.st_mode) || st.st_size > IniFile::MaxFileSize) {
        outcome = ReadOutcome::Refused;
    } else {
        data.resize(IniFile::MaxFileSize + 1);
        qsizetype got = 0;
        while (got < data.size()) {
            const ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                error = errno;
                outcome = ReadOutcome::Failed;
                break;
            }
            if (n == 0)
                break;
            got += n;
        }
        if (got > IniFile::MaxFileSize)
            outcome = ReadOutcome::Refused;
        data.resize(outcome == ReadOutcome::Read ? got : 0);
    }
    ::close(fd);
    return outcome;
}

} // namespace

ForumIniCheck CheckForumIni(const QString& path) {
    if (QString refused = IniFile(path).refusal(); !refused.isEmpty())
        return {ForumIniState::Unreadable, refused};
    QByteArray data;
    int error = 0;
    switch (readWhole(path, data, error)) {
    case ReadOutcome::Missing:
        return {ForumIniState::Missing, {}};
    case ReadOutcome::Refused: // replaced by something else since refusal() looked
        if (QString refused = IniFile(path).refusal(); !refused.isEmpty())
            return {ForumIniState::Unreadable, refused};
        return {ForumIniState::Unreadable, QStringLiteral("Это не файл: %1").arg(path)};
    case ReadOutcome::Failed:
        return {ForumIniState::Unreadable, unreadableText(path, error)};
    case ReadOutcome::Read:
        break;
    }
    return {listsNothing(data) ? ForumIniState::Empty : ForumIniState::Usable, {}};
}

QString CreateProgramFolder(const QString& folder) {
    if (!QDir().mkpath(folder))
        return QStringLiteral("Не удалось создать папку программы ") + folder;
    const QString ini = QDir(folder).filePath(ForumIni);
    const ForumIniCheck check = CheckForumIni(ini);
    switch (check.state) {
    case ForumIniState::Usable:
        return {};
    case ForumIniState::Unreadable:
        return check.why;
    case ForumIniState::Missing:
    case ForumIniState::Empty:
        break;
    }
    if (!WriteDefaultForumIni(ini, check.state == ForumIniState::Empty ? ExistingForumIni::Replace
                                                                       : ExistingForumIni::Keep))
        return QStringLiteral("Не удалось записать ") + ini;
    // The first start: the archive folders of the forums just listed, so that
    // a new archive can be made in each. The folder is read as GetPathDB reads
    // it, without writing "PATHDB" into the new file. One that cannot be made
    // is not reported here: the open dialog says so when the forum is chosen.
    const IniFile file(ini);
    for (const ForumInfo& forum : KnownForums) {
        const QString key = forum.key.toString();
        QString path = file.value(key, QStringLiteral("PATHDB"), QString());
        if (path.isEmpty())
            path = QDir(folder).filePath(key);
        QDir().mkpath(path);
    }
    return {};
}

QString PrepareProgramFolder() {
    return CreateProgramFolder(ProgramFolder());
}

bool ForumFolderExists(const QString& sourceKey) {
    return QFileInfo(GetPathDB(sourceKey)).isDir();
}

QString CreateForumFolder(const QString& sourceKey) {
    const QString folder = GetPathDB(sourceKey);
    if (QDir().mkpath(folder))
        return {};
    return QStringLiteral("Не удалось создать папку форума %1: %2").arg(sourceKey, folder);
}

} // namespace quellary
