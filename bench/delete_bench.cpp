// Deletion benchmark: one long thread deleted with Archive::deleteRecords, its
// numbers passed as the window passes them (depth first, each reply before its
// parent), from an archive with the search index, against the same deletion
// from the same archive without the index, measured in the same run.
//   quellary-bench-delete [N [T]]      (default 100000 messages and a thread of 30000)
// The archives (N generated messages and the thread of T added to them, with and
// without the index) are made once into $QUELLARY_BENCH_DIR (default
// /tmp/quellary-bench); every run deletes from a fresh copy. BENCH_RUNS sets the
// runs (default 3). The deletion leaves the index's removals of the thread
// pending; (e) is making all of them afterwards, work moved out of the
// deletion, not saved (a download makes a few after each message it adds).
// Also printed: (d) the thread's texts put through the index's tokenizer once,
// which removing them at once could not go below; with BENCH_AS_PASSED=1, (c)
// the same deletes issued one statement each in the order passed, removing the
// postings at once.

#include "archive/archive.h"
#include "generator/archivegen.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <SQLiteCpp/SQLiteCpp.h>
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

using namespace quellary;

namespace {

constexpr double Target = 3.0;

struct Thread {
    std::vector<MessageRecord> records; // in ascending "Код"
    std::vector<qint32> passed;         // the order the window passes them in
};

// A thread of `size` messages numbered after `after`: mostly chains of replies
// to the message before, some replies to one of the last few and a few to any
// earlier one, with the texts of generated messages.
Thread makeThread(qint32 after, int size) {
    Thread t;
    GeneratorOptions options;
    options.messages = size;
    options.seed = 2;
    GenerateRecords(options, [&](std::vector<MessageRecord>& batch) {
        for (auto& r : batch)
            t.records.push_back(std::move(r));
    });
    std::mt19937 rng(3);
    std::vector<std::vector<int>> children(size);
    for (int i = 0; i < size; ++i) {
        MessageRecord& r = t.records[i];
        r.number = after + 1 + 2 * i;
        int parent = -1;
        if (i > 0) {
            const unsigned roll = rng() % 10;
            if (roll < 6)
                parent = i - 1;
            else if (roll < 9)
                parent = std::max(0, i - 1 - int(rng() % 20));
            else
                parent = int(rng() % i);
            children[parent].push_back(i);
        }
        r.replyTo = parent < 0 ? 0 : t.records[parent].number;
    }
    // Depth first without recursion, children in ascending number, each
    // message after all its replies and the top last.
    struct Frame {
        int node;
        std::size_t next;
    };
    std::vector<Frame> stack{{0, 0}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next < children[f.node].size()) {
            stack.push_back({children[f.node][f.next++], 0});
            continue;
        }
        t.passed.push_back(t.records[f.node].number);
        stack.pop_back();
    }
    return t;
}

void dropSearchIndex(const QString& path) {
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
    db.exec("DROP TRIGGER \"БазаПоиск_вставка\"; DROP TRIGGER \"БазаПоиск_удаление\"; "
            "DROP TRIGGER \"БазаПоиск_изменение\"; DROP TABLE \"БазаПоиск\"; "
            "DROP TABLE \"БазаПоискНуль\"; DROP TABLE IF EXISTS \"БазаПоискОтложено\"; "
            "VACUUM");
}

void copyFresh(const QString& from, const QString& to) {
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(to + suffix);
    QFile::copy(from, to);
    QFile f(to); // into the page cache, as an archive that was just browsed
    if (f.open(QIODevice::ReadOnly))
        while (!f.read(1 << 20).isEmpty()) {
        }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Timing {
    double deletion = 0; // deleteRecords
    double pending = 0;  // then making every pending index removal
};

Timing timeDeleteRecords(const QString& archive, const QString& work,
                         const std::vector<qint32>& passed, qint64 expectedLeft) {
    copyFresh(archive, work);
    // An archive of the earlier index form is brought to the current one here,
    // before the clock starts.
    auto a = Archive::open(work);
    Timing timing;
    QElapsedTimer t;
    t.start();
    a->deleteRecords(passed);
    timing.deletion = t.nsecsElapsed() / 1e9;
    if (a->count() != expectedLeft)
        std::fprintf(stderr, "wrong count after deletion: %lld\n", (long long)a->count());
    t.restart();
    const qint64 applied = a->applyPendingIndexDeletes(Archive::AllPendingIndexDeletes);
    timing.pending = t.nsecsElapsed() / 1e9;
    if (a->hasSearchIndex() && applied != qint64(passed.size()))
        std::fprintf(stderr, "%lld pending index removals made, not %zu\n", (long long)applied,
                     passed.size());
    return timing;
}

// The deletes one by one in the order passed, in one transaction.
double timeDeletesAsPassed(const QString& archive, const QString& work,
                           const std::vector<qint32>& passed) {
    copyFresh(archive, work);
    SQLite::Database db(work.toStdString(), SQLite::OPEN_READWRITE);
    db.exec("PRAGMA synchronous=FULL");
    QElapsedTimer t;
    t.start();
    SQLite::Transaction transaction(db);
    SQLite::Statement s(db, "DELETE FROM \"База\" WHERE \"Код\" = ?1");
    for (qint32 kod : passed) {
        s.reset();
        s.bind(1, kod);
        s.exec();
    }
    transaction.commit();
    return t.nsecsElapsed() / 1e9;
}

// The thread's texts put into an empty trigram index of the archive's kind:
// deleting them from the index reads them through the same tokenizer.
double timeIndexingTheTexts(const Thread& thread) {
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE);
    db.exec("CREATE VIRTUAL TABLE t USING fts5(a, b, tokenize='trigram', detail=none, "
            "columnsize=0)");
    QElapsedTimer t;
    t.start();
    SQLite::Transaction transaction(db);
    SQLite::Statement s(db, "INSERT INTO t (rowid, a, b) VALUES (?1, ?2, ?3)");
    for (const MessageRecord& r : thread.records) {
        s.reset();
        s.bind(1, r.number);
        s.bind(2, r.subject.toStdString());
        s.bind(3, r.text.toStdString());
        s.exec();
    }
    transaction.commit();
    return t.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const qint64 n = args.value(0, QStringLiteral("100000")).toLongLong();
    const int threadSize = args.value(1, QStringLiteral("30000")).toInt();
    const int runs = std::max(1, qEnvironmentVariableIntValue("BENCH_RUNS") > 0
                                     ? qEnvironmentVariableIntValue("BENCH_RUNS")
                                     : 3);

    const QString generated = CachedBenchArchive(QStringLiteral("delete"), n);
    const QString base = QFileInfo(generated).absolutePath() +
                         QStringLiteral("/delete-%1-thread-%2").arg(n).arg(threadSize);
    const QString indexed = base + QStringLiteral(".mdb");
    const QString plain = base + QStringLiteral("-noindex.mdb");
    const QString work = base + QStringLiteral("-work.mdb");

    qint32 last = 0;
    {
        auto a = Archive::open(generated);
        last = a->lastNumber(0);
    }
    const Thread thread = makeThread(last, threadSize);
    if (!QFileInfo::exists(indexed) || !QFileInfo::exists(plain)) {
        std::fprintf(stderr, "adding a thread of %d messages ...\n", threadSize);
        QFile::remove(indexed);
        QFile::remove(plain);
        const QString building = base + QStringLiteral("-building.mdb");
        copyFresh(generated, building);
        Archive::open(building)->addRecords(thread.records);
        QFile::copy(building, plain);
        dropSearchIndex(plain);
        QFile::rename(building, indexed);
    }
    const qint64 left = n;

    std::vector<double> with, without, pending;
    for (int i = 0; i < runs; ++i) {
        without.push_back(timeDeleteRecords(plain, work, thread.passed, left).deletion);
        const Timing t = timeDeleteRecords(indexed, work, thread.passed, left);
        with.push_back(t.deletion);
        pending.push_back(t.pending);
    }
    const double a = median(without), b = median(with), e = median(pending);
    std::printf("%lld messages and a thread of %d, deleted as the window passes them "
                "(depth first, replies before parents), median of %d runs:\n",
                (long long)n, threadSize, runs);
    std::printf("  (a) without the search index (baseline)   %7.3f s\n", a);
    std::printf("  (b) with the search index                 %7.3f s   (its removals left "
                "pending)\n",
                b);
    std::printf("  b/a %.2f   target ≤ %.0f×   %s\n", b / a, Target,
                b / a <= Target ? "met" : "NOT met");
    std::printf("  (e) then making the %zu pending index removals   %7.3f s (e/a %.1f, "
                "(b+e)/a %.1f): moved out of the deletion, not removed; downloads make %lld "
                "in each index batch of %lld messages, other additions %lld after each\n",
                thread.passed.size(), e, e / a, (b + e) / a,
                (long long)Archive::IndexRemovalsPerBatch, (long long)Archive::IndexBatchRows,
                (long long)Archive::PendingIndexDeletesPerRecord);
    const double d = timeIndexingTheTexts(thread);
    std::printf("  (d) the thread's texts put into an empty trigram index   %7.3f s (d/a %.1f): "
                "what the index must read again to delete them\n",
                d, d / a);
    if (qEnvironmentVariableIntValue("BENCH_AS_PASSED") > 0) {
        const double c = timeDeletesAsPassed(indexed, work, thread.passed);
        std::printf("  (c) with the index, deleted one by one in the order passed  %7.3f s "
                    "(c/a %.1f), postings removed at once\n",
                    c, c / a);
    }
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(work + suffix);
    return 0;
}
