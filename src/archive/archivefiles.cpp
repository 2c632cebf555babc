#include "archive/archivefiles.h"

#include "archive/archive.h"
#include "archive/schema.h"
#include "archive/unicodecase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <SQLiteCpp/SQLiteCpp.h>

#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quellary {

namespace {

quint32 bigEndian32(const unsigned char* p) {
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

// A WAL file is a 32-byte header followed by frames; anything beyond the
// header may be changes to apply.
constexpr qint64 WalHeaderSize = 32;
// The first bytes of a rollback journal that holds pages to roll back.
constexpr unsigned char RollbackJournalMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
// SQLite's lock bytes in the database file (the pending, reserved and shared
// bytes) and the byte of the "-shm" file that every open WAL connection holds.
constexpr off_t LockBytesStart = 0x40000000;
constexpr off_t LockBytesLength = 2 + 510;
constexpr off_t ShmInUseByte = 128;

std::mutex heldMutex;
std::multiset<std::pair<quint64, quint64>>& heldFiles() {
    static std::multiset<std::pair<quint64, quint64>> files;
    return files;
}

bool fileId(const QString& path, quint64& device, quint64& inode) {
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    device = st.st_dev;
    inode = st.st_ino;
    return true;
}

// Whether another process holds a lock on the bytes of `path`.
bool lockedElsewhere(const QString& path, off_t start, off_t length) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    const bool locked = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    return locked;
}

bool holdsRollbackPages(const QString& journal) {
    QFile f(journal);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(sizeof RollbackJournalMagic);
    return head.size() == sizeof RollbackJournalMagic &&
           std::memcmp(head.constData(), RollbackJournalMagic, sizeof RollbackJournalMagic) == 0;
}

QString quotedList(const QStringList& files) {
    QStringList quoted;
    for (const QString& f : files)
        quoted << QStringLiteral("«%1»").arg(
            QDir::toNativeSeparators(QFileInfo(f).absoluteFilePath()));
    return quoted.join(QStringLiteral(" и "));
}

// The refusal of journals that do not fit the file, with why (`problem`).
ArchiveError journalsDoNotFit(const QStringList& journals, const QString& problem) {
    const bool one = journals.size() == 1;
    return ArchiveError(
        (one ? QStringLiteral("Рядом с архивом лежит журнал %1, который не подходит к этому "
                              "файлу: после него архив был бы испорчен (%2). Так бывает, "
                              "когда архив восстановлен из копии или журнал остался от "
                              "другого файла. Перенесите журнал из папки архива в другое "
                              "место и откройте архив снова. Ни архив, ни журнал не изменены.")
             : QStringLiteral("Рядом с архивом лежат журналы %1, которые не подходят к этому "
                              "файлу: после них архив был бы испорчен (%2). Так бывает, "
                              "когда архив восстановлен из копии или журналы остались от "
                              "другого файла. Перенесите журналы из папки архива в другое "
                              "место и откройте архив снова. Ни архив, ни журналы не "
                              "изменены."))
            .arg(quotedList(journals), problem));
}

// Every b-tree page by page, each index against its table and, when the file
// has it, the search index against the texts; empty when all is well.
QString integrityProblem(SQLite::Database& db, bool withSearchIndex) {
    RegisterUnicodeCaseFunctions(db.getHandle());
    // The first problem found is enough to tell, and to name.
    const QString first =
        QString::fromStdString(db.execAndGet("PRAGMA integrity_check(1)").getString());
    if (first != QLatin1String("ok")) {
        QStringList lines = first.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        lines.removeIf([](const QString& l) { return l.startsWith(QLatin1String("***")); });
        return lines.isEmpty() ? first : lines.join(QLatin1Char(' '));
    }
    if (withSearchIndex && HasSearchIndex(db)) {
        // Postings of deleted rows whose removal is pending, and rows waiting
        // for the index, are not in step with the texts; the copy is ours to
        // change.
        UpdateSearchIndex(db, -1);
        db.exec("INSERT INTO \"БазаПоиск\" (\"БазаПоиск\") VALUES ('integrity-check')");
    }
    return {};
}

} // namespace

ArchiveFileHeader ReadArchiveHeader(const QString& path) {
    QFileInfo info(path);
    if (!info.exists())
        throw ArchiveError(QStringLiteral("Файл не найден: %1").arg(path));
    if (!info.isFile())
        throw ArchiveError(QStringLiteral("Это не файл: %1").arg(path));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw ArchiveError(QStringLiteral("Не удаётся открыть файл: %1").arg(f.errorString()));
    const QByteArray header = f.read(100);
    static const char magic[] = "SQLite format 3";
    if (header.size() < 100 || std::memcmp(header.constData(), magic, sizeof magic) != 0)
        throw ArchiveError(QStringLiteral("Файл не является архивом сообщений (не база SQLite)"));
    auto h = reinterpret_cast<const unsigned char*>(header.constData());
    quint32 pageSize = (quint32(h[16]) << 8) | h[17];
    if (pageSize == 1)
        pageSize = 65536;
    const quint32 changeCounter = bigEndian32(h + 24);
    const quint32 pageCount = bigEndian32(h + 28);
    const quint32 validFor = bigEndian32(h + 92);
    // The page count in the header is trusted only when it was written by the
    // same change as the header; a WAL file may hold pages beyond the main file.
    const bool walPresent = QFileInfo::exists(path + QStringLiteral("-wal"));
    if (!walPresent && pageCount > 0 && validFor == changeCounter &&
        quint64(pageCount) * pageSize > quint64(info.size()))
        throw ArchiveError(QStringLiteral("Файл архива повреждён: он короче, чем должен быть"));
    ArchiveFileHeader result;
    result.walMode = h[18] == 2 && h[19] == 2;
    return result;
}

QString WhyNotWritable(const QString& path, bool walMode) {
    const QFileInfo info(path);
    if (!info.isWritable())
        return QStringLiteral("нет права на запись в файл архива");
    const QString folder = info.absolutePath();
    if (!QFileInfo(folder).isWritable())
        return QStringLiteral("в папку архива нельзя записывать, а журналу архива нужно место "
                              "рядом с ним");
    // The journal is named after the file; a file in WAL mode needs "-wal" and
    // "-shm", one in rollback mode "-journal" to be switched to WAL.
    long nameMax = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    if (nameMax <= 0)
        nameMax = 255;
    const qsizetype suffix = walMode ? 4 : 8;
    if (QFile::encodeName(info.fileName()).size() + suffix > nameMax)
        return QStringLiteral("имя файла архива слишком длинное: имя его журнала было бы "
                              "длиннее %1 байт, которые файловая система допускает для имени "
                              "файла")
            .arg(nameMax);
    return {};
}

HeldArchiveFile::HeldArchiveFile(const QString& path) {
    if (!fileId(path, device_, inode_))
        return;
    std::lock_guard lock(heldMutex);
    heldFiles().insert({device_, inode_});
    registered_ = true;
}

HeldArchiveFile::~HeldArchiveFile() {
    if (!registered_)
        return;
    std::lock_guard lock(heldMutex);
    auto& files = heldFiles();
    files.erase(files.find({device_, inode_}));
}

bool HeldArchiveFile::isHeld(const QString& path) {
    quint64 device = 0, inode = 0;
    if (!fileId(path, device, inode))
        return false;
    std::lock_guard lock(heldMutex);
    return heldFiles().count({device, inode}) > 0;
}

ArchiveJournals InspectJournals(const QString& path) {
    ArchiveJournals journals;
    if (HeldArchiveFile::isHeld(path)) {
        journals.live = true;
        return journals;
    }
    // A connection of another process holds a lock byte of the file (every WAL
    // connection does while it is open, a rollback writer while it writes) or
    // the "-shm" byte of an open WAL connection.
    const QString shm = path + QStringLiteral("-shm");
    if (lockedElsewhere(path, LockBytesStart, LockBytesLength) ||
        (QFileInfo::exists(shm) && lockedElsewhere(shm, ShmInUseByte, 1))) {
        journals.live = true;
        return journals;
    }
    const QString wal = path + QStringLiteral("-wal");
    if (QFileInfo(wal).size() > WalHeaderSize)
        journals.pending << wal;
    const QString rollback = path + QStringLiteral("-journal");
    if (holdsRollbackPages(rollback))
        journals.pending << rollback;
    return journals;
}

RecoveredCopy::RecoveredCopy(const QString& path, const QStringList& journals)
    : dir_(QDir::tempPath() + QStringLiteral("/quellary-journal-XXXXXX")) {
    const QString names = quotedList(journals);
    const auto cannotCheck = [&](const QString& why) {
        return ArchiveError(QStringLiteral("Не удаётся проверить журнал %1 перед открытием "
                                           "архива (%2). Архив не открыт и не изменён.")
                                .arg(names, why));
    };
    if (!dir_.isValid())
        throw cannotCheck(dir_.errorString());
    path_ = dir_.filePath(QStringLiteral("archive.mdb"));
    const auto copy = [&](const QString& from, const QString& to) {
        QFile source(from);
        if (!source.copy(to))
            throw cannotCheck(source.errorString());
        QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    };
    // The file's identity as it lies, without the journals: a copy of its own
    // journal applied keeps it. A file read in the middle of a checkpoint that
    // a crash cut short may not read; then only the check of the result tells.
    std::optional<QString> identity;
    try {
        SQLite::Database db(ImmutableUri(path), SQLite::OPEN_READONLY | SQLite::OPEN_URI);
        identity = ArchiveIdentityOf(db);
    } catch (const std::exception&) {
    }
    copy(path, path_);
    for (const QString& journal : journals)
        copy(journal, path_ + journal.mid(path.size()));

    QString problem;
    try {
        // The first read applies the journals to the copy, the close folds
        // them into it.
        SQLite::Database db(path_.toStdString(), SQLite::OPEN_READWRITE);
        problem = integrityProblem(db, true);
    } catch (const std::exception& e) {
        problem = QString::fromUtf8(e.what());
    }
    if (!problem.isEmpty()) {
        // The journal is to blame only when the file is sound without it.
        QString own;
        try {
            SQLite::Database db(ImmutableUri(path), SQLite::OPEN_READONLY | SQLite::OPEN_URI);
            own = integrityProblem(db, false);
        } catch (const std::exception& e) {
            own = QString::fromUtf8(e.what());
        }
        if (!own.isEmpty())
            throw ArchiveError(
                QStringLiteral("Файл не является архивом сообщений или повреждён (%1)").arg(own));
        throw journalsDoNotFit(journals, problem);
    }
    try {
        SQLite::Database db(ImmutableUri(path_), SQLite::OPEN_READONLY | SQLite::OPEN_URI);
        // A journal holding the pages of another archive (a whole image of it
        // after a VACUUM, say) leaves a sound archive: only its identity shows
        // it is another one. An archive made before identities accepts only a
        // journal whose result has none either.
        const QString after = ArchiveIdentityOf(db);
        if (identity && after != *identity) {
            const auto shown = [](const QString& id) {
                return id.isEmpty() ? QStringLiteral("нет") : id;
            };
            throw journalsDoNotFit(
                journals, QStringLiteral("журнал записан другим архивом: метка архива после "
                                         "журнала — %1, метка файла — %2")
                              .arg(shown(after), shown(*identity)));
        }
        CheckArchiveSchema(db);
        CheckMessageNumbers(db);
    } catch (const ArchiveError&) {
        throw;
    } catch (const std::exception& e) {
        throw ArchiveError(QStringLiteral("Файл не является архивом сообщений или повреждён (%1)")
                               .arg(QString::fromUtf8(e.what())));
    }
}

std::string ImmutableUri(const QString& path) {
    return (QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded) +
            QStringLiteral("?immutable=1"))
        .toStdString();
}

} // namespace quellary
