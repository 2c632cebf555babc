#include "config/log.h"

#include "config/clock.h"
#include "config/forumini.h"
#include "config/programfolder.h"
#include "config/prompter.h"
#include "text/codepage.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quellary {

namespace {

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Opens the log for appending without blocking: a FIFO without a reader fails
// (ENXIO) instead of waiting for one, and anything but a regular file is
// refused once open. Returns the descriptor, or -1 with `why` set.
int openLog(const QByteArray& path, struct stat& st, QString& why) {
    const int fd =
        ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        why = error == ENXIO || error == EISDIR ? QString() : errorText(error);
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        why.clear();
        return -1;
    }
    return fd;
}

// Appends `entry` to the log at `path`, turning it over first when the entry
// would take it past the limit. "" on success, else what went wrong.
QString appendEntry(const QString& logPath, const QByteArray& entry) {
    const QByteArray path = QFile::encodeName(logPath);
    const QString notAFile = QStringLiteral("Журнал не записан: это не файл: %1").arg(logPath);
    struct stat st {};
    QString why;
    int fd = openLog(path, st, why);
    if (fd < 0)
        return why.isEmpty() ? notAFile
                             : QStringLiteral("Журнал не записан: %1: %2").arg(logPath, why);
    if (st.st_size > 0 && st.st_size + entry.size() > LogSizeLimit) {
        // Turned over only while the name still is the file we opened: another
        // copy of the program may have turned it over a moment ago.
        struct stat named {};
        if (::stat(path.constData(), &named) == 0 && named.st_dev == st.st_dev &&
            named.st_ino == st.st_ino)
            std::rename(path.constData(), QFile::encodeName(OlderLogPath()).constData());
        ::close(fd);
        fd = openLog(path, st, why);
        if (fd < 0)
            return why.isEmpty() ? notAFile
                                 : QStringLiteral("Журнал не записан: %1: %2").arg(logPath, why);
    }
    qsizetype written = 0;
    while (written < entry.size()) {
        const ssize_t n = ::write(fd, entry.constData() + written, size_t(entry.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = errorText(errno);
            ::close(fd);
            return QStringLiteral("Журнал не записан: %1: %2").arg(logPath, why);
        }
        written += n;
    }
    ::close(fd);
    return {};
}

} // namespace

QString LogPath() {
    return ProgramFolder() + QStringLiteral("/forum.log");
}

QString OlderLogPath() {
    return LogPath() + QStringLiteral(".1");
}

void WriteLog(const QString& message) {
    if (!GetIsLog())
        return;
    const QByteArray entry = ToCp1251(Now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                                      QStringLiteral(" --> ") + message) +
                             "\r\n";
    // Opened for every entry and appended to, so two running copies can share it.
    if (const QString problem = appendEntry(LogPath(), entry); !problem.isEmpty())
        prompter().message(problem, PromptIcon::Stop);
}

QString PageForLog(const QString& page) {
    if (page.size() <= LoggedPageLength)
        return page;
    qsizetype cut = LoggedPageLength;
    if (page.at(cut - 1).isHighSurrogate())
        --cut; // never half a character
    return page.left(cut) +
           QStringLiteral("\r\n[страница обрезана: в журнале первые %1 из %2 знаков]")
               .arg(cut)
               .arg(page.size());
}

} // namespace quellary
