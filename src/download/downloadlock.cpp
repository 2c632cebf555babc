/*
 * Keeps two runs off one archive with a non-blocking flock() on a lock file; the open descriptor
 * in fd_ carries the lock until release() or the destructor gives it up.
 */
#include "download/downloadlock.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quellary {

QString DownloadLock::lockPath(const QString& archivePath) {
    // The canonical path is empty for a file that does not exist; the path is then used as given.
    const QString real = QFileInfo(archivePath).canonicalFilePath();
    return (real.isEmpty() ? archivePath : real) + QStringLiteral(".lock");
}

DownloadLock::Result DownloadLock::acquire(const QString& archivePath, QString* error) {
    if (held())
        return Result::Locked;
    const QByteArray path = QFile::encodeName(lockPath(archivePath));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return Result::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // close() may change errno, so the reason is kept first.
        const int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK)
            return Result::Busy;
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(e));
        return Result::Failed;
    }
    fd_ = fd;
    return Result::Locked;
}

void DownloadLock::release() {
    if (fd_ < 0)
        return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

} // namespace quellary
