#pragma once
// One download at a time per archive, between windows, timers and processes
// alike: an exclusive flock() on a file beside the archive ("<archive>.lock").
// flock() is held by the open file description, so a second lock on the same
// file fails within one process as well as between two; the kernel releases
// it when the process ends in any way, SIGKILL included, so a crash never
// leaves an archive locked. The lock is not taken on the archive itself:
// closing a descriptor of the archive would drop SQLite's own (fcntl) locks
// held by this process. The file is left in place after the run: removing
// it would let two runs lock two different files of the same name.

#include <QString>

namespace quellary {

// The text a second run is refused with.
inline const QString ArchiveBusyText = QStringLiteral("архив уже загружается");

class DownloadLock {
public:
    DownloadLock() = default;
    ~DownloadLock() { release(); }
    DownloadLock(const DownloadLock&) = delete;
    DownloadLock& operator=(const DownloadLock&) = delete;

    // The lock file of an archive: beside the file a link leads to.
    static QString lockPath(const QString& archivePath);

    enum class Result { Locked, Busy, Failed };
    // Takes the lock without waiting. Busy: another run holds it. Failed:
    // the lock file cannot be made (a read-only folder, say); `error` says why.
    Result acquire(const QString& archivePath, QString* error = nullptr);
    void release();
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

} // namespace quellary
