#pragma once
// The files of an archive on disk: its header, whether it may be written where
// it lies, the journals SQLite keeps beside it ("-wal", "-journal"), and the
// check that a journal left by a crash belongs to the file before SQLite is
// allowed to apply it.
//
// SQLite applies whatever journal lies beside a file under the file's name plus
// "-wal" or "-journal"; nothing in a journal names the file it was written for.
// A journal from before a backup was restored, or from another archive, is
// merged into the file all the same and damages it. So a journal that would be
// applied is first applied to a private copy of the file, and the copy is
// checked page by page (every b-tree, the date index against the rows, the
// search index against the texts). Only a journal whose result passes is left
// to SQLite on the file itself. A journal whose pages happen to form a sound
// database with the file cannot be told from the file's own.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <string>

namespace quellary {

struct ArchiveFileHeader {
    bool walMode = false; // the header names the WAL journal
};

// Reads and checks the file's header before SQLite sees the file: SQLite would
// take an empty file for a new database and reads a truncated one until it hits
// the gap. Throws ArchiveError for anything that is not a whole SQLite file.
ArchiveFileHeader ReadArchiveHeader(const QString& path);

// Why the archive cannot be written where it lies (the file, its folder, or a
// name too long for its journal's name), or empty when it can.
QString WhyNotWritable(const QString& path, bool walMode);

// Marks a file as held open by a connection of this process, for the life of
// the object. While one is held, the file and its "-shm" are not opened behind
// SQLite's back: closing any descriptor of a file drops every lock this
// process holds on it, the locks of its own connections included.
class HeldArchiveFile {
public:
    explicit HeldArchiveFile(const QString& path);
    ~HeldArchiveFile();
    HeldArchiveFile(const HeldArchiveFile&) = delete;
    HeldArchiveFile& operator=(const HeldArchiveFile&) = delete;

    static bool isHeld(const QString& path);

private:
    quint64 device_ = 0;
    quint64 inode_ = 0;
    bool registered_ = false;
};

struct ArchiveJournals {
    // A connection has the file open now (this process or another): its
    // journal is in use and belongs to the file.
    bool live = false;
    // Journals holding changes that opening the file would apply.
    QStringList pending;
};

// Looks at the journals beside the file without changing anything.
ArchiveJournals InspectJournals(const QString& path);

// The archive with its pending journals applied, in a private temporary folder.
class RecoveredCopy {
public:
    // Copies the file and `journals`, lets SQLite apply them to the copy and
    // checks the result, then the result's objects like any archive. Throws
    // ArchiveError, naming the journals, when they do not fit the file; the
    // file and the journals are only read.
    RecoveredCopy(const QString& path, const QStringList& journals);
    // The checked copy, which holds no journal any more.
    const QString& path() const { return path_; }

private:
    QTemporaryDir dir_;
    QString path_;
};

// A read-only URI for a file that nobody changes while it is read: SQLite then
// looks for no journal and creates no file beside it.
std::string ImmutableUri(const QString& path);

} // namespace quellary
