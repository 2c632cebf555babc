#include "config/log.h"

#include "config/clock.h"
#include "config/forumini.h"
#include "config/programfolder.h"
#include "config/prompter.h"
#include "text/codepage.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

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

// Appends the entries to the log at `path` in one opening, turning it over
// first whenever an entry would take it past the limit. "" on success, else
// what went wrong (the entries from the failing one on are not written).
QString appendEntries(const QString& logPath, const std::vector<QByteArray>& entries) {
    const QByteArray path = QFile::encodeName(logPath);
    const QString notAFile = QStringLiteral("Журнал не записан: это не файл: %1").arg(logPath);
    struct stat st {};
    QString why;
    int fd = openLog(path, st, why);
    const auto cannotOpen = [&] {
        return why.isEmpty() ? notAFile
                             : QStringLiteral("Журнал не записан: %1: %2").arg(logPath, why);
    };
    if (fd < 0)
        return cannotOpen();
    qint64 size = st.st_size;
    QByteArray pending;
    const auto writePending = [&]() -> bool {
        qsizetype written = 0;
        while (written < pending.size()) {
            const ssize_t n =
                ::write(fd, pending.constData() + written, size_t(pending.size() - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                why = errorText(errno);
                return false;
            }
            written += n;
        }
        pending.clear();
        return true;
    };
    for (const QByteArray& entry : entries) {
        if (size > 0 && size + entry.size() > LogSizeLimit) {
            if (!writePending()) {
                ::close(fd);
                return QStringLiteral("Журнал не записан: %1: %2").arg(logPath, why);
            }
            // Turned over only while the name still is the file we opened:
            // another copy of the program may have turned it over a moment ago.
            struct stat named {};
            if (::stat(path.constData(), &named) == 0 && named.st_dev == st.st_dev &&
                named.st_ino == st.st_ino)
                std::rename(path.constData(), QFile::encodeName(OlderLogPath()).constData());
            ::close(fd);
            fd = openLog(path, st, why);
            if (fd < 0)
                return cannotOpen();
            size = st.st_size;
        }
        pending += entry;
        size += entry.size();
    }
    const bool written = writePending();
    ::close(fd);
    if (!written)
        return QStringLiteral("Журнал не записан: %1: %2").arg(logPath, why);
    return {};
}

// "IsLog", read again only when forum.ini has changed since (its size, times
// or file): reading the file costs more than the entry.
bool logIsOn() {
    static bool known = false, on = false;
    static struct stat seen {};
    struct stat st {};
    const bool statted = ::stat(QFile::encodeName(ForumIniPath()).constData(), &st) == 0;
    if (known && statted && st.st_ino == seen.st_ino && st.st_dev == seen.st_dev &&
        st.st_size == seen.st_size && st.st_mtim.tv_sec == seen.st_mtim.tv_sec &&
        st.st_mtim.tv_nsec == seen.st_mtim.tv_nsec && st.st_ctim.tv_sec == seen.st_ctim.tv_sec &&
        st.st_ctim.tv_nsec == seen.st_ctim.tv_nsec)
        return on;
    on = GetIsLog();
    // Read after the look-up, which may have written the key: what is seen
    // then is the file as it stands.
    known = ::stat(QFile::encodeName(ForumIniPath()).constData(), &seen) == 0;
    return on;
}

struct Held {
    int holders = 0;
    std::vector<QByteArray> entries;
    qsizetype bytes = 0;
    bool flushPosted = false;
    bool logOn = false; // "IsLog" as read for the entries held
};
Held& held() {
    static Held h;
    return h;
}

QByteArray logEntry(const QString& message) {
    return ToCp1251(NowText(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" --> ") +
                    message) +
           "\r\n";
}

void append(const std::vector<QByteArray>& entries) {
    // Opened for every append, so two running copies can share it.
    if (const QString problem = appendEntries(LogPath(), entries); !problem.isEmpty())
        prompter().message(problem, PromptIcon::Stop);
}

} // namespace

HeldLog::HeldLog() {
    ++held().holders;
}

HeldLog::~HeldLog() {
    if (--held().holders == 0)
        FlushLog();
}

void FlushLog() {
    Held& h = held();
    h.flushPosted = false;
    if (h.entries.empty())
        return;
    h.bytes = 0;
    append(std::exchange(h.entries, {}));
}

QString LogPath() {
    return ProgramFolder() + QStringLiteral("/forum.log");
}

QString OlderLogPath() {
    return LogPath() + QStringLiteral(".1");
}

void WriteLog(const QString& message) {
    Held& h = held();
    if (h.holders == 0) {
        if (logIsOn())
            append({logEntry(message)});
        return;
    }
    // While entries are held, "IsLog" is read once for each batch of them.
    if (!h.flushPosted) {
        h.logOn = logIsOn();
        if (QCoreApplication::instance()) {
            h.flushPosted = true;
            QTimer::singleShot(LogHoldMs, QCoreApplication::instance(), [] { FlushLog(); });
        }
    }
    if (!h.logOn)
        return;
    h.entries.push_back(logEntry(message));
    h.bytes += h.entries.back().size();
    if (h.bytes >= LogBatchBytes)
        FlushLog();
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
