// Opening archives with what lies beside them: journals left by crashes, read-only
// places and names too long for a journal's name.

#include "archive/archive.h"
#include "support/testsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <grp.h>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quellary;

namespace {

// Only the number, the subject built from it and the text vary. Date, author and e-mail are the
// same in each record made here, so a look-up of this author's mails finds a single address
// however many messages there are.
MessageRecord message(qint32 kod, const QString& text) {
    return test::Record(kod, 0, QStringLiteral("тема %1").arg(kod),
                        QStringLiteral("2002-02-02 12:00:00"), QStringLiteral("автор"),
                        QStringLiteral("a@x.ru"), text);
}

// A closed archive of `count` messages from number `first` on; with
// `rollbackJournal`, switched to the rollback journal as another tool might.
void makeArchive(const QString& path, qint32 first, int count, const QString& word,
                 bool rollbackJournal = false) {
    // The inner block closes the archive before the journal mode is changed: SQLite leaves WAL
    // mode only when no other connection has the database open.
    Archive::create(path);
    {
        auto a = Archive::open(path);
        std::vector<MessageRecord> records;
        // Each text is the word 30 times and then the index, so a search for the word finds each
        // message while the texts still differ. Callers pass the word with a trailing space to
        // keep the repetitions separate words. Index and number are offset: with `first` 1,
        // message 1 ends in 0.
        for (int i = 0; i < count; ++i)
            records.push_back(message(first + i, word.repeated(30) + QString::number(i)));
        a->addRecords(records);
    }
    if (rollbackJournal) {
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
        db.exec("PRAGMA journal_mode=DELETE");
    }
}

// Deletes `first`..`last` in one bulk deletion, which leaves the search index's
// removals of them pending.
void bulkDelete(const QString& path, qint32 first, qint32 last) {
    // Both ends are included: 2001 to 3000 deletes 1000 messages, and an archive of 3000 keeps
    // 2000.
    std::vector<qint32> kods;
    for (qint32 kod = first; kod <= last; ++kod)
        kods.push_back(kod);
    Archive::open(path)->deleteRecords(kods);
}

// Counts the removals still waiting, through a read-only connection of its own. It can be called
// while an `Archive` has the same file open, since in WAL mode a reader does not block a writer.
qint64 pendingIndexRemovals(const QString& path) {
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
    return db.execAndGet("SELECT count(*) FROM \"БазаПоискОтложено\"").getInt64();
}

// A writer adding messages one by one from `first` on, killed with SIGKILL once
// it has added `count` of them. Returns every number whose addition had
// returned; its journal stays beside the file.
std::vector<qint32> killWriterDuringInserts(const QString& path, qint32 first, int count) {
    // The pipe carries the number of each finished addition from the writer to the parent. If it
    // cannot be made, the result is empty and no writer was started, so callers that need a crash
    // must check the result or the journal.
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        auto a = Archive::open(path);
        // The loop has no end of its own: the child leaves it by the parent's SIGKILL or when the
        // pipe fails. It must not return, or a second copy of the test would go on running.
        for (qint32 kod = first;; ++kod) {
            a->addRecord(message(kod, QStringLiteral("добавлено перед сбоем ").repeated(15)));
            // The number is sent only after `addRecord` has returned, so the parent's list holds
            // finished additions only. A kill between the two calls leaves one message in the
            // archive that the list lacks, which is why callers accept one more than was reported.
            if (write(fds[1], &kod, sizeof kod) != sizeof kod)
                _exit(1);
        }
    }
    // The parent must give up its own writing end, or `read` would wait for ever after the child
    // has died instead of reporting the end of the pipe.
    close(fds[1]);
    std::vector<qint32> added;
    qint32 kod = 0;
    // Reading goes on after the kill until the pipe is drained, so the result can be longer than
    // `count`: with 600 asked for and three more numbers sent before the signal arrived, it holds
    // 603. The equality test below sends the signal once.
    while (read(fds[0], &kod, sizeof kod) == sizeof kod) {
        added.push_back(kod);
        if (int(added.size()) == count)
            kill(child, SIGKILL);
    }
    close(fds[0]);
    int status = 0;
    // Once this returns the writer is gone and its file locks with it, so the caller can copy,
    // remove or open the files.
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    return added;
}

// A writer of a rollback-journal archive killed inside a transaction that has
// already written pages into the file: its hot journal stays beside the file.
void killWriterInsideTransaction(const QString& path) {
    const pid_t child = fork();
    if (child == 0) {
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
        // With so small a cache the update cannot be held in memory: SQLite has to write changed
        // pages into the file before the commit, and for that it first saves their old contents in
        // the journal.
        db.exec("PRAGMA cache_size=10");
        db.exec("BEGIN");
        db.exec("UPDATE \"База\" SET \"Текст\" = \"Текст\" || ' изменено'");
        // SIGKILL runs no destructors, so the connection neither rolls back nor deletes its
        // journal.
        raise(SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    // The journal must hold saved pages after its header. Otherwise there would be nothing to undo
    // and the tests built on it would prove nothing.
    EXPECT_GT(QFileInfo(path + QStringLiteral("-journal")).size(), 512);
}

// A writer of another program killed after `sql` (it runs in WAL mode without
// checkpoints): its journal stays beside the file with all that `sql` wrote.
void killRawWalWriterAfter(const QString& path, const char* sql) {
    const pid_t child = fork();
    if (child == 0) {
        // WAL mode is recorded in the database file, so this plain connection uses it without
        // asking. The file must therefore still be in WAL mode, not switched by `makeArchive`.
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
        db.exec("PRAGMA wal_autocheckpoint=0");
        // `sql` may hold several statements, run in order. In WAL mode even VACUUM writes its
        // rebuilt database to the log first, so without checkpoints the main file keeps its old
        // pages.
        db.exec(sql);
        raise(SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    // A WAL begins with a header of 32 bytes, so anything longer has at least the start of a
    // frame.
    EXPECT_GT(QFileInfo(path + QStringLiteral("-wal")).size(), 32);
}

// Makes the archive one of those made before archives had an identity (and
// before their forms were numbered).
void dropIdentity(const QString& path) {
    // The connection is closed on return. As the last one it brings its changes into the file
    // itself, so the identity is gone there too and not just in a journal.
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
    db.exec("DROP TABLE \"БазаИдентификатор\"; PRAGMA user_version = 0");
}

// The identity the file itself holds, without any journal beside it.
QString identityInFile(const QString& path) {
    // `immutable=1` makes SQLite read the file alone, ignoring a WAL beside it and taking no
    // locks. It works only with OPEN_URI, without which the whole string would be taken for a file
    // name. The path is inserted unescaped, so it must not hold characters special in a URI, such
    // as `?` or `#`.
    SQLite::Database db(QStringLiteral("file:%1?immutable=1").arg(path).toStdString(),
                        SQLite::OPEN_READONLY | SQLite::OPEN_URI);
    // A file without the table gives an empty string rather than an exception.
    if (!db.tableExists("БазаИдентификатор"))
        return {};
    return QString::fromStdString(
        db.execAndGet("SELECT \"Идентификатор\" FROM \"БазаИдентификатор\"").getString());
}

// Each test gets a fixture object, and so a home folder, of its own. `folder` makes the folder if
// it is not there yet, so several cases may ask for the same one.
class ArchiveFilesTest : public ::testing::Test {
protected:
    QString folder(const QString& name) const {
        QDir(home.path()).mkpath(name);
        return home.file(name);
    }
    test::TempHome home;
};

} // namespace

TEST_F(ArchiveFilesTest, JournalThatDoesNotFitIsRefusedAndLeftAsItWas) {
    // Every set-up must leave `file` with messages 1 to 2000 and a journal that does not belong to
    // it, because the loop below checks the count and the last number the same way for each case.
    struct Case {
        const char* what;
        std::function<QString(const QString& file)> setUp; // returns the journal
    };
    const Case cases[] = {
        {"the archive's own WAL, after a backup was copied back over it",
         [&](const QString& file) {
             makeArchive(file, 1, 2000, QStringLiteral("старое "));
             const QString backup = home.file(QStringLiteral("backup.mdb"));
             QFile::copy(file, backup);
             killWriterDuringInserts(file, 3000, 600);
             // Only the main file is removed, so the killed writer's WAL stays. The removal is
             // needed because `QFile::copy` does not overwrite an existing file.
             QFile::remove(file);
             QFile::copy(backup, file);
             QFile::remove(backup);
             return file + QStringLiteral("-wal");
         }},
        {"another archive's WAL",
         [&](const QString& file) {
             makeArchive(file, 1, 2000, QStringLiteral("своё "));
             // The other archives lie in a folder of their own, so the case's folder holds just
             // the archive and the journal planted beside it. As the cases share that folder, each
             // uses a different file name there.
             const QString other = folder(QStringLiteral("other")) + QStringLiteral("/x.mdb");
             makeArchive(other, 1, 500, QStringLiteral("чужое "));
             killWriterDuringInserts(other, 1000, 600);
             QFile::copy(other + QStringLiteral("-wal"), file + QStringLiteral("-wal"));
             return file + QStringLiteral("-wal");
         }},
        {"another archive's WAL, beside an archive with pending index removals",
         [&](const QString& file) {
             makeArchive(file, 1, 3000, QStringLiteral("своё "));
             // 3000 messages less these 1000 leave the 2000 that the loop expects, with the index
             // removals still pending.
             bulkDelete(file, 2001, 3000);
             const QString other = folder(QStringLiteral("other")) + QStringLiteral("/z.mdb");
             makeArchive(other, 1, 3000, QStringLiteral("чужое "));
             bulkDelete(other, 1001, 3000);
             killWriterDuringInserts(other, 5000, 20);
             QFile::copy(other + QStringLiteral("-wal"), file + QStringLiteral("-wal"));
             return file + QStringLiteral("-wal");
         }},
        {"another archive's WAL holding a whole image of it (every subject changed, then "
         "VACUUM): a sound archive, but another one",
         [&](const QString& file) {
             makeArchive(file, 1, 2000, QStringLiteral("своё "));
             const QString other = folder(QStringLiteral("other")) + QStringLiteral("/b.mdb");
             makeArchive(other, 1, 800, QStringLiteral("чужое "));
             // The other archive holds 800 messages against 2000 here, so the count would show it
             // if its image were taken for this file.
             killRawWalWriterAfter(other, "UPDATE \"База\" SET \"Тема\" = 'изменено'; VACUUM");
             QFile::copy(other + QStringLiteral("-wal"), file + QStringLiteral("-wal"));
             return file + QStringLiteral("-wal");
         }},
        {"another archive's WAL beside an archive made before identities",
         [&](const QString& file) {
             makeArchive(file, 1, 2000, QStringLiteral("своё "));
             // With no identity in the file, the mismatch cannot be found by comparing two
             // identities.
             dropIdentity(file);
             const QString other = folder(QStringLiteral("other")) + QStringLiteral("/c.mdb");
             makeArchive(other, 1, 2000, QStringLiteral("чужое "));
             killRawWalWriterAfter(other, "UPDATE \"База\" SET \"Тема\" = 'изменено'; VACUUM");
             QFile::copy(other + QStringLiteral("-wal"), file + QStringLiteral("-wal"));
             return file + QStringLiteral("-wal");
         }},
        {"a hot journal of another rollback-journal archive",
         [&](const QString& file) {
             makeArchive(file, 1, 2000, QStringLiteral("своё "), true);
             const QString other = folder(QStringLiteral("other")) + QStringLiteral("/y.mdb");
             makeArchive(other, 1, 500, QStringLiteral("чужое "), true);
             killWriterInsideTransaction(other);
             QFile::copy(other + QStringLiteral("-journal"), file + QStringLiteral("-journal"));
             return file + QStringLiteral("-journal");
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString dir = folder(QStringLiteral("case%1").arg(n++));
        const QString file = dir + QStringLiteral("/vtr.mdb");
        const QString journal = c.setUp(file);
        // Taken after the set-up and before the open, so that a refusal which touched the archive
        // or the journal shows up in the comparison below.
        const auto before = test::FolderState(dir);
        // Without the journal in place the open would have nothing to refuse, and the case would
        // fail for the wrong reason.
        ASSERT_TRUE(before.count(QFileInfo(journal).fileName()));
        try {
            Archive::open(file);
            ADD_FAILURE() << "opened with the journal applied";
        } catch (const ArchiveError& e) {
            // The message has to name the journal by its full path and tell the user to move it
            // away; the steps below then follow that advice.
            EXPECT_TRUE(e.message().contains(journal)) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QStringLiteral("Перенесите журнал")))
                << e.message().toStdString();
        }
        EXPECT_EQ(test::FolderState(dir), before);

        // Moved away as the message says, it leaves the file as it was.
        QFile::rename(journal, home.file(QStringLiteral("moved-%1").arg(n)));
        auto a = Archive::open(file);
        EXPECT_EQ(a->count(), 2000);
        EXPECT_EQ(a->lastNumber(0), 2000);
    }
}

// Both kinds of journal are covered, with opposite results: a WAL brings finished additions into
// the archive, while a rollback journal takes an unfinished change out of it.
TEST_F(ArchiveFilesTest, JournalLeftByACrashOfTheArchiveIsApplied) {
    // WAL: every message whose addition returned is there.
    const QString file = folder(QStringLiteral("wal")) + QStringLiteral("/vtr.mdb");
    makeArchive(file, 1, 2000, QStringLiteral("старое "));
    const std::vector<qint32> added = killWriterDuringInserts(file, 3000, 600);
    ASSERT_GE(added.size(), 600u);
    ASSERT_GT(QFileInfo(file + QStringLiteral("-wal")).size(), 32);
    {
        auto a = Archive::open(file);
        EXPECT_FALSE(a->isReadOnly());
        // The one being added when the writer died may be there too.
        const qint64 crashed = a->count() - 2000;
        // If the writer reported 603 numbers, the archive may hold 2603 or 2604 messages: the last
        // one may have been committed just before its number could be sent.
        EXPECT_TRUE(crashed == qint64(added.size()) || crashed == qint64(added.size()) + 1)
            << crashed;
        for (qint32 kod : added)
            ASSERT_TRUE(a->exists(kod)) << kod;
        // These words occur only in the messages of the killed writer, so the search must find as
        // many as the count says were added. The index has to match the recovered texts.
        EXPECT_EQ(qint64(a->search(QStringLiteral("перед сбоем")).size()), crashed);
    }

    // Rollback journal: the transaction that did not end is undone.
    const QString old = folder(QStringLiteral("rollback")) + QStringLiteral("/vtr.mdb");
    makeArchive(old, 1, 2000, QStringLiteral("старое "), true);
    killWriterInsideTransaction(old);
    auto a = Archive::open(old);
    EXPECT_EQ(a->count(), 2000);
    // The interrupted update appended this word to the texts. Finding it nowhere, and the old word
    // in all 2000, shows that both the texts and the index are back as they were.
    EXPECT_TRUE(a->search(QStringLiteral("изменено")).empty());
    EXPECT_EQ(a->search(QStringLiteral("старое")).size(), 2000u);
}

// A crash's journal is checked on a copy with the index's pending removals
// made; the file keeps them pending, and the search is exact either way.
TEST_F(ArchiveFilesTest, JournalLeftByACrashOfAnArchiveWithPendingIndexRemovalsIsApplied) {
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only" : "writable");
        const QString dir = folder(readOnly ? QStringLiteral("ro") : QStringLiteral("rw"));
        const QString file = dir + QStringLiteral("/vtr.mdb");
        makeArchive(file, 1, 3000, QStringLiteral("старое "));
        bulkDelete(file, 1001, 3000);
        // Each addition makes a few removals; most stay pending.
        const std::vector<qint32> added = killWriterDuringInserts(file, 5000, 5);
        ASSERT_GT(QFileInfo(file + QStringLiteral("-wal")).size(), 32);
        const auto before = test::FolderState(dir);

        // The same crash is opened both ways: read-only the folder must stay as it was, writable
        // the journal may be taken into the file.
        auto a = Archive::open(file, Archive::Options{5000, readOnly});
        EXPECT_EQ(a->isReadOnly(), readOnly);
        const qint64 crashed = a->count() - 1000;
        EXPECT_TRUE(crashed == qint64(added.size()) || crashed == qint64(added.size()) + 1)
            << crashed;
        EXPECT_EQ(qint64(a->search(QStringLiteral("перед сбоем")).size()), crashed);
        // 3000 were made and 2000 deleted in bulk. The index still has entries for most of the
        // deleted ones, and the search must leave them out.
        EXPECT_EQ(a->search(QStringLiteral("старое")).size(), 1000u);
        if (readOnly) {
            EXPECT_EQ(test::FolderState(dir), before);
        } else {
            // Over 1000 of the 2000 removals must still wait after the open, so opening did not
            // carry them all out. The next call makes them and returns how many, and the search
            // result must not change.
            EXPECT_GT(pendingIndexRemovals(file), 1000);
            EXPECT_GT(a->applyPendingIndexDeletes(Archive::AllPendingIndexDeletes), 1000);
            EXPECT_EQ(a->search(QStringLiteral("старое")).size(), 1000u);
        }
    }
}

namespace {

// Runs `body` in a child process and returns what it reports (empty: all well).
// As root, whom no permission stops, the child runs as the user nobody, for
// whom the test's folders and files are then someone else's.
std::string inUnprivilegedChild(const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        std::string report;
        // The order matters: the groups can be changed only while still root, so `setuid` comes
        // last. The extra groups are dropped because they could still give access to the files.
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
            report = "cannot become nobody";
        } else {
            // An exception leaving this function would let the child run on through the test as a
            // second copy of the parent, so it is turned into a report.
            try {
                report = body();
            } catch (const std::exception& e) {
                report = e.what();
            }
        }
        // An empty report writes nothing, and the parent then reads just the end of the pipe,
        // which means success.
        if (write(fds[1], report.data(), report.size()) < 0)
            _exit(1);
        // `_exit` skips the destructors and exit handlers that the child has copied from the
        // parent, so the test's objects are cleaned up once, by the parent.
        _exit(0);
    }
    close(fds[1]);
    std::string report;
    char buffer[4096];
    // Longer reports arrive in several pieces. Reading comes before `waitpid`, since a child
    // blocked on a full pipe could not end while the parent waited for it.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, std::size_t(n));
    close(fds[0]);
    waitpid(child, nullptr, 0);
    return report;
}

// Unlike the mode given when a file is created, the one given to `chmod` is not reduced by the
// umask, so the files get exactly these permissions.
void setMode(const QString& path, mode_t mode) {
    chmod(QFile::encodeName(path).constData(), mode);
}

} // namespace

TEST_F(ArchiveFilesTest, ArchiveThatCannotBeWrittenWhereItLiesOpensReadOnlyAndCreatesNothing) {
    const bool root = geteuid() == 0;
    // The child may run as nobody, who has to be able to pass through the home folder to reach the
    // archive.
    setMode(home.path(), 0755);
    struct Case {
        const char* what;
        // The folder counts as much as the file: SQLite creates its journals beside the database,
        // so a writable file in a read-only folder cannot be written either.
        bool folderWritable;
        bool fileWritable;
        bool rollbackJournal; // made by another tool
        bool crashJournal;    // a killed writer's WAL beside the file
        bool archive;         // false: a file that is refused
    };
    const Case cases[] = {
        {"read-only folder", false, true, false, false, true},
        {"read-only folder and file", false, false, false, false, true},
        {"read-only file", true, false, false, false, true},
        {"read-only file in rollback mode", true, false, true, false, true},
        {"read-only folder with a crash's journal", false, true, false, true, true},
        {"read-only folder, not an archive", false, true, false, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString dir = folder(QStringLiteral("ro%1").arg(n++));
        const QString file = dir + QStringLiteral("/vtr.mdb");
        // The archive and the crash are made while everything is still writable; the permissions
        // are set only after that.
        makeArchive(file, 1, 300, QStringLiteral("слово "), c.rollbackJournal);
        std::vector<qint32> added;
        if (c.crashJournal)
            added = killWriterDuringInserts(file, 1000, 300);
        if (!c.archive) {
            SQLite::Database db(file.toStdString(), SQLite::OPEN_READWRITE);
            // Without this view the file is still a sound SQLite database, but `Archive::open` has
            // to refuse it.
            db.exec("DROP VIEW \"БазаЗапрос\"");
        }
        // First every file, a crash's WAL included, becomes readable for the child. Then the
        // archive gets the mode of the case.
        for (const QString& name : QDir(dir).entryList(QDir::Files))
            setMode(dir + QLatin1Char('/') + name, 0644);
        setMode(file, c.fileWritable ? 0666 : 0444);
        // As root the child becomes nobody, so 0755 already denies it writing. Otherwise it is the
        // folder's owner, and the owner's own write permission has to go as well: 0555.
        setMode(dir, c.folderWritable ? 0777 : (root ? 0755 : 0555));
        const auto before = test::FolderState(dir);
        // The message being added when the writer died may be there too.
        const qint64 count = 300 + qint64(added.size());

        const std::string report = inUnprivilegedChild([&]() -> std::string {
            std::string failures;
            // A failed gtest check in the child would be recorded only in the child's memory.
            // Failures are therefore gathered as text, all of them rather than just the first, and
            // checked in the parent.
            const auto check = [&](bool ok, const char* what) {
                if (!ok)
                    failures += std::string(what) + "; ";
            };
            try {
                auto a = Archive::open(file);
                if (!c.archive)
                    return "opened a file that is not an archive";
                check(a->isReadOnly(), "not read-only");
                check(!a->readOnlyReason().isEmpty(), "no reason given");
                const qint64 rows = a->count();
                // With a crash's journal one message more than reported is accepted; without one
                // the count must be exactly 300.
                check(rows == count || (c.crashJournal && rows == count + 1), "wrong count");
                check(a->record(1).has_value() && a->exists(300), "record");
                check(added.empty() || a->exists(added.back()), "the crash's last message");
                check(a->treeQuery(WholeArchiveDays, true).next(), "tree query");
                // The texts hold the word in small letters, so this also checks that case is
                // ignored. The killed writer's messages do not hold it, hence 300 in the crash
                // case too.
                check(a->search(QStringLiteral("СЛОВО")).size() == 300, "search");
                check(a->authorMails(QStringLiteral("Автор")).size() == 1, "e-mail look-up");
                check(a->exportRecord(1).has_value(), "export");
                // Adding, deleting one and deleting several are tried separately, since each must
                // refuse by itself and say that the archive is read-only.
                const std::function<void()> writes[] = {
                    [&] { a->addRecord(message(5000, QStringLiteral("новое"))); },
                    [&] { a->deleteRecord(1); },
                    [&] {
                        a->deleteRecords({1, 2});
                    },
                };
                for (const auto& write : writes) {
                    try {
                        write();
                        check(false, "a write succeeded");
                    } catch (const ArchiveError& e) {
                        check(e.message().contains(QStringLiteral("только для чтения")),
                              "a write failed without saying the archive is read-only");
                    }
                }
                check(a->exists(1) && a->count() == rows, "a write changed the archive");
            } catch (const ArchiveError& e) {
                // For a file that is not an archive this exception is the expected outcome, and
                // the report stays empty.
                if (c.archive)
                    return e.message().toStdString();
            }
            return failures;
        });
        EXPECT_EQ(report, "");
        EXPECT_EQ(test::FolderState(dir), before);
        // Files cannot be deleted from a folder without write permission, so it is given back for
        // the clean-up.
        setMode(dir, 0755);
    }
}

namespace {

// "яяя...aa.mdb" of exactly `bytes` bytes in UTF-8.
QString nameOfBytes(int bytes) {
    QString name;
    // Each я takes 2 bytes and ".mdb" takes 4. For 251 bytes this loop stops at 246, and the next
    // adds one "a": 246 + 1 + 4 = 251. For 252 it stops at 248 and no "a" is needed.
    while (QFile::encodeName(name).size() + 2 + 4 <= bytes)
        name += QChar(u'я');
    while (QFile::encodeName(name).size() + 4 < bytes)
        name += QLatin1Char('a');
    return name + QStringLiteral(".mdb");
}

} // namespace

TEST_F(ArchiveFilesTest, NameTooLongForTheJournalsNameOpensReadOnlyAndSaysWhy) {
    struct Case {
        int bytes;
        bool rollbackJournal;
        bool writable; // the journal's name fits
    };
    // The usual limit for a file name is 255 bytes. 251 + 4 for "-wal" is just 255, 252 + 4 is one
    // too many, and 251 + 8 for "-journal" is 259.
    const Case cases[] = {
        {251, false, true}, // "-wal" and "-shm" fit
        {252, false, false},
        {255, false, false},
        {251, true, false}, // "-journal", needed to switch to WAL, does not
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const QString dir = folder(QStringLiteral("long%1").arg(n++));
        const QString file = dir + QLatin1Char('/') + nameOfBytes(c.bytes);
        ASSERT_EQ(QFile::encodeName(QFileInfo(file).fileName()).size(), c.bytes);
        // Making the archive needs journals beside it, which the long name may not allow. So it is
        // made under a short name and renamed once closed.
        const QString made = dir + QStringLiteral("/vtr.mdb");
        makeArchive(made, 1, 100, QStringLiteral("слово "), c.rollbackJournal);
        ASSERT_TRUE(QFile::rename(made, file));
        const auto before = test::FolderState(dir);

        auto a = Archive::open(file);
        EXPECT_EQ(a->isReadOnly(), !c.writable);
        EXPECT_EQ(a->count(), 100);
        EXPECT_EQ(a->search(QStringLiteral("слово")).size(), 100u);
        // Both outcomes are checked in one place: an addition that succeeds is right only for a
        // writable case, an exception only for the others, and it must give the length of the name
        // as the reason.
        try {
            a->addRecord(message(500, QStringLiteral("новое")));
            EXPECT_TRUE(c.writable);
            EXPECT_TRUE(a->exists(500));
        } catch (const ArchiveError& e) {
            EXPECT_FALSE(c.writable) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QStringLiteral("только для чтения")));
            EXPECT_TRUE(e.message().contains(QStringLiteral("имя файла архива слишком длинное")))
                << e.message().toStdString();
        }
        // The archive is closed first, so the comparison also covers what closing might leave
        // behind.
        a.reset();
        if (!c.writable) {
            EXPECT_EQ(test::FolderState(dir), before);
        }
    }
}

TEST_F(ArchiveFilesTest, AnArchiveMadeBeforeIdentitiesGetsOneAtItsFirstWritableOpen) {
    const QString dir = folder(QStringLiteral("older"));
    const QString file = dir + QStringLiteral("/vtr.mdb");
    makeArchive(file, 1, 500, QStringLiteral("старое "));
    dropIdentity(file);
    // A crash of an older program: no identity before the journal or after it.
    killRawWalWriterAfter(file, "INSERT INTO \"БазаЗапрос\" (\"Код\", \"Тема\") "
                                "VALUES (900, 'перед сбоем')");
    const auto before = test::FolderState(dir);
    {
        // A read-only open shows the journal's message 900 but may not write an identity, so it
        // reports an empty one and leaves the folder unchanged.
        auto a = Archive::open(file, Archive::Options{5000, true});
        EXPECT_TRUE(a->exists(900));
        EXPECT_EQ(a->identity(), QString());
    }
    EXPECT_EQ(test::FolderState(dir), before);

    QString identity;
    {
        auto a = Archive::open(file);
        EXPECT_EQ(a->count(), 501);
        identity = a->identity();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(identity).hasMatch())
            << identity.toStdString();
        // In the file itself at once, not only in its journal.
        EXPECT_EQ(identityInFile(file), identity);
        a->addRecord(message(901, QStringLiteral("после")));
    }
    // The second writable open must keep the identity it finds, not make a new one.
    EXPECT_EQ(Archive::open(file)->identity(), identity);

    // Every archive made has one of its own.
    const QString other = dir + QStringLiteral("/vtr2.mdb");
    Archive::create(other);
    const QString otherIdentity = Archive::open(other)->identity();
    EXPECT_EQ(otherIdentity.size(), 32);
    EXPECT_NE(otherIdentity, identity);
}

TEST_F(ArchiveFilesTest, AnInspectingOpenChangesNothingAndCreatesNothingBesideTheFile) {
    struct Case {
        const char* what;
        bool rollbackJournal;
        bool crashJournal;
    };
    const Case cases[] = {
        {"an archive in rollback-journal mode", true, false},
        {"an archive in WAL mode", false, false},
        {"an archive with a crash's WAL beside it", false, true},
        {"an archive with a crash's hot rollback journal", true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString dir = folder(QStringLiteral("inspect%1").arg(n++));
        const QString file = dir + QStringLiteral("/vtr.mdb");
        makeArchive(file, 1, 300, QStringLiteral("слово "), c.rollbackJournal);
        if (c.crashJournal && c.rollbackJournal)
            killWriterInsideTransaction(file);
        else if (c.crashJournal)
            killWriterDuringInserts(file, 1000, 20);
        const auto before = test::FolderState(dir);
        {
            Archive::Options inspect;
            // Only `inspect` is set, not the read-only option, yet the archive must report itself
            // read-only.
            inspect.inspect = true;
            auto a = Archive::open(file, inspect);
            EXPECT_TRUE(a->isReadOnly());
            // A killed WAL writer adds its messages to the 300; in the other cases the count stays
            // at 300.
            EXPECT_GE(a->count(), 300);
            EXPECT_EQ(a->identity().size(), 32);
            EXPECT_TRUE(a->checkSearchIndex().sound());
        }
        EXPECT_EQ(test::FolderState(dir), before);
        if (c.rollbackJournal && !c.crashJournal) {
            // Header bytes 18 and 19 still name the rollback journal.
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            // In these two bytes SQLite's file format puts 1 for a rollback journal and 2 for WAL.
            // The length is given explicitly so that exactly two bytes are compared.
            EXPECT_EQ(f.read(20).mid(18), QByteArray("\x01\x01", 2));
        }
    }
}

TEST_F(ArchiveFilesTest, ComparingTheSearchIndexWithTheTextsSaysWhatIsWrong) {
    struct Case {
        const char* what;
        const char* damage; // run on the file beside the program
        // The numbers of the rows expected in each list of the check: texts the index lacks, rows
        // with U+0000 not listed as such, and rows listed without holding one.
        std::vector<qint32> missing, unlisted, stale;
        bool postingsAgree;
        std::size_t hits; // of the search for the word all texts held
    };
    const std::vector<qint32> first100 = [] {
        std::vector<qint32> v;
        for (qint32 k = 1; k <= 100; ++k)
            v.push_back(k);
        return v;
    }();
    // Each case starts with 400 rows, 399 of them with the word, as row 5 has another text.
    // Dropping rows 1-100 from the index loses 99 of those hits, since row 5 is among them: 399 -
    // 99 = 300. Extra entries for row 7 lose none.
    const Case cases[] = {
        {"rows 1-100 removed from the index only",
         "INSERT INTO \"БазаПоиск\" (\"БазаПоиск\", rowid, \"Тема\", \"Текст\") SELECT 'delete', "
         "\"Код\", \"Тема\", \"Текст\" FROM \"База\" WHERE \"Код\" <= 100",
         first100,
         {},
         {},
         false,
         300},
        {"entries for a text that row 7 does not hold",
         "INSERT INTO \"БазаПоиск\" (rowid, \"Тема\", \"Текст\") VALUES (7, 'лишнее', "
         "'лишнее')",
         {},
         {},
         {},
         false,
         399},
        {"a row holding U+0000 no longer listed, and one listed that holds none",
         "DELETE FROM \"БазаПоискНуль\" WHERE \"Код\" = 5; "
         "INSERT INTO \"БазаПоискНуль\" VALUES (6)",
         {},
         {5},
         {6},
         true,
         399},
        {"removals left pending by a bulk deletion: nothing wrong", "", {}, {}, {}, true, 399},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString dir = folder(QStringLiteral("index%1").arg(n++));
        const QString file = dir + QStringLiteral("/vtr.mdb");
        makeArchive(file, 1, 500, QStringLiteral("слово "));
        {
            auto a = Archive::open(file);
            // Row 5 is replaced by a text with U+0000 inside, which gives the table of such rows
            // the entry that the third case deletes.
            a->deleteRecord(5);
            a->addRecord(
                message(5, QStringLiteral("до нуля") + QChar(0) + QStringLiteral("после")));
        }
        // Done before the damage in every case, so pending removals must not be mistaken for
        // faults in any of them.
        bulkDelete(file, 401, 500);
        {
            SQLite::Database db(file.toStdString(), SQLite::OPEN_READWRITE);
            if (*c.damage)
                db.exec(c.damage);
        }
        const bool sound =
            c.missing.empty() && c.unlisted.empty() && c.stale.empty() && c.postingsAgree;
        // The search misses the rows the index lost.
        EXPECT_EQ(Archive::open(file)->search(QStringLiteral("слово")).size(), c.hits);
        // Taken after the ordinary open above, which is allowed to change the folder; only the
        // inspecting one is held to leaving it alone.
        const auto before = test::FolderState(dir);
        Archive::Options inspect;
        inspect.inspect = true;
        const SearchIndexCheck check = Archive::open(file, inspect)->checkSearchIndex();
        EXPECT_EQ(test::FolderState(dir), before);
        EXPECT_EQ(check.rows, 400);
        EXPECT_EQ(check.missing, c.missing);
        EXPECT_EQ(check.unlistedNullRows, c.unlisted);
        EXPECT_EQ(check.staleNullRows, c.stale);
        EXPECT_EQ(check.postingsProblem.isEmpty(), c.postingsAgree)
            << check.postingsProblem.toStdString();
        EXPECT_EQ(check.sound(), sound);

        // Made anew, the index agrees with the texts again.
        auto a = Archive::open(file);
        // The rebuild works from the texts, so the word is found in 399 rows again whatever the
        // damage was.
        a->createSearchIndex();
        EXPECT_TRUE(a->checkSearchIndex().sound());
        EXPECT_EQ(a->search(QStringLiteral("слово")).size(), 399u);
    }
}

// A power cut during a run: the log is left cut at any frame, or with its
// last frame torn. The archive opens sound and holds a prefix of the run's
// commits (each record with its ledger line), the longer the more is left,
// with a sound search index that finds every record held, whether the cut
// comes before or after the batch that indexed the first half.
TEST_F(ArchiveFilesTest, RunLogCutAtAnyFrameLeavesAPrefixOfTheRunsCommits) {
    const QString dir = folder(QStringLiteral("run"));
    const QString file = dir + QStringLiteral("/vtr.mdb");
    Archive::create(file);
    // An even number, so that the index batch at `Commits / 2` falls after message 20 and both
    // halves are of equal length.
    constexpr qint32 Commits = 40;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto a = Archive::open(file);
        a->setRunCommits(true);
        for (qint32 n = 1; n <= Commits; ++n) {
            a->addRecord(test::Record(n, 0, QStringLiteral("тема %1").arg(n),
                                      QStringLiteral("2003-01-01 00:00:00"), {}, {},
                                      QStringLiteral("текст сообщения %1").arg(n)),
                         {QStringLiteral("imported"), 200, QStringLiteral("2026-12-01")});
            if (n == Commits / 2)
                a->updateSearchIndex(Archive::IndexRemovalsPerBatch);
        }
        _exit(0); // no checkpoint: the commits are in the log only
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    QFile walFile(file + QStringLiteral("-wal"));
    ASSERT_TRUE(walFile.open(QIODevice::ReadOnly));
    // The log and the main file are read as bytes before anything opens the archive again, since
    // an open could apply the log and change both.
    const QByteArray wal = walFile.readAll();
    const QByteArray main = [&] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ASSERT_GT(wal.size(), 32);
    // The page size is stored at byte 8 of the WAL header, highest byte first: 00 00 10 00 is
    // 4096. The casts keep bytes from 0x80 up from being extended as negative numbers.
    const qint64 pageSize =
        (quint8(wal[8]) << 24) | (quint8(wal[9]) << 16) | (quint8(wal[10]) << 8) | quint8(wal[11]);
    // Each frame is a header of 24 bytes and one page, so with pages of 4096 a frame takes 4120
    // bytes.
    const qint64 frame = 24 + pageSize;
    const qint64 frames = (wal.size() - 32) / frame;
    ASSERT_GT(frames, Commits);

    qint64 before = 0;
    std::vector<qint64> cuts;
    // The steps grow with k: 0 to 8 one by one, then 10, 12, 14, 16, 19 and so on. Early cuts are
    // tested densely and a long log still takes few opens. The loop stops short of the whole log,
    // which is added after it.
    for (qint64 k = 0; k < frames; k += 1 + k / 8)
        cuts.push_back(k);
    cuts.push_back(frames);
    for (const qint64 k : cuts) {
        for (const bool torn : {false, true}) {
            // After the last frame there is nothing left to tear.
            if (torn && k == frames)
                continue;
            SCOPED_TRACE(
                QStringLiteral("%1 frames%2").arg(k).arg(torn ? ", torn" : "").toStdString());
            const QString copy = folder(QStringLiteral("cut%1%2").arg(k).arg(torn ? "t" : "")) +
                                 QStringLiteral("/vtr.mdb");
            QFile m(copy), w(copy + QStringLiteral("-wal"));
            ASSERT_TRUE(m.open(QIODevice::WriteOnly) && m.write(main) == main.size());
            m.close();
            // With frames of 4120 bytes, k = 3 cuts at 32 + 12360 = 12392, and torn at 14452, in
            // the middle of the fourth frame.
            const qint64 cut = 32 + k * frame + (torn ? frame / 2 : 0);
            ASSERT_TRUE(w.open(QIODevice::WriteOnly) && w.write(wal.left(cut)) == cut);
            w.close();
            auto a = Archive::open(copy);
            const qint64 held = a->count();
            EXPECT_LE(held, Commits);
            // The count is `held` and the numbers 1 to `held` all exist, so the archive holds
            // exactly the first commits, with no gap and nothing beyond.
            for (qint32 n = 1; n <= held; ++n)
                ASSERT_TRUE(a->exists(n)) << n;
            EXPECT_EQ(qint64(a->ledger().size()), held);
            EXPECT_EQ(qint64(a->search(QStringLiteral("текст сообщения")).size()), held);
            EXPECT_TRUE(a->checkSearchIndex().sound());
            // Only whole cuts are compared with one another. They come in growing order, so a
            // longer log must not hold fewer messages than a shorter one.
            if (!torn) {
                EXPECT_GE(held, before);
                before = held;
            }
            // The archive is closed before a plain connection checks the database file as a whole.
            a.reset();
            SQLite::Database db(copy.toStdString(), SQLite::OPEN_READONLY);
            EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
        }
    }
    // The last cut is the whole log and must give all 40 messages. This also keeps the test from
    // passing if each cut had come out empty.
    EXPECT_EQ(before, Commits);
}
