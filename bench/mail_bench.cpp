// "E-Mail по нику" benchmark: the real main window (offscreen) on a generated
// archive, the command given from the search button's menu for the most active
// author, typed in lower case, and timed from the command until the window is
// idle with the box shown. Beside it: the look-up's statement as it was before
// the author index (a scan of "База" comparing every "Автор" ignoring case),
// on a connection of its own, which must give the same addresses.
//   quellary-bench-mail [N ...]      (default 1000000)
// Archives are generated once into $QUELLARY_BENCH_DIR (default
// /tmp/quellary-bench) as search-N.mdb, shared with the search benchmark; the
// window's first writable open gives an archive of an earlier form the author
// index. BENCH_RUNS sets the runs (at least 5).

#include "archive/unicodecase.h"
#include "generator/archivegen.h"
#include "window/vtrexplorer.h"
#include "windowbench.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <SQLiteCpp/SQLiteCpp.h>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quellary;

namespace {

// The most active author's addresses are listed within this at 1,000,000 messages.
constexpr double Target = 0.1;
constexpr qint64 TargetMessages = 1000000;

struct Author {
    QString nick;
    qint64 messages = 0;
};

// The author of the most messages (the stored spelling of most of them).
Author mostActive(SQLite::Database& db) {
    SQLite::Statement s(db, "SELECT \"Автор\", count(*) AS n FROM \"База\" "
                            "WHERE \"Автор\" <> '' GROUP BY \"Автор\" ORDER BY n DESC LIMIT 1");
    if (!s.executeStep())
        return {};
    return {QString::fromStdString(s.getColumn(0).getString()), s.getColumn(1).getInt64()};
}

// The look-up as the program made it before the author index.
QStringList scannedMails(SQLite::Database& db, const QString& nick) {
    SQLite::Statement s(
        db, "SELECT \"Автор\", \"АвторMail\", min(\"Код\") AS first FROM \"База\" NOT INDEXED "
            "WHERE \"Автор\" = ?1 COLLATE UNOCASE AND \"АвторMail\" <> '' "
            "GROUP BY \"Автор\" COLLATE UNOCASE, \"АвторMail\" COLLATE UNOCASE ORDER BY first");
    s.bind(1, nick.toStdString());
    QStringList mails;
    while (s.executeStep())
        mails << QString::fromStdString(s.getColumn(1).getString());
    return mails;
}

// The box the window shows for these addresses.
QString expectedBox(const QString& nick, const QStringList& mails) {
    QString list;
    for (const QString& m : mails)
        list += m + QStringLiteral("\r\n");
    return nick + QStringLiteral(" имеет следующие адреса : ") + QStringLiteral("\r\n\r\n") + list;
}

// Gives the window's command `name` and returns the seconds until it is idle.
double command(bench::WindowBench& bench, const char* name) {
    QAction* action = bench.window().command(QString::fromUtf8(name));
    if (!action) {
        std::fprintf(stderr, "no command %s\n", name);
        return -1;
    }
    const qint64 start = bench.now();
    action->trigger();
    return (bench.waitIdle() - start) / 1e9;
}

int runOne(qint64 n, int runs) {
    const QString path = CachedBenchArchive(QStringLiteral("search"), n);
    Author author;
    QStringList mails;
    std::vector<double> scanTimes;
    {
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
        RegisterUnicodeCaseFunctions(db.getHandle());
        author = mostActive(db);
        author.nick = author.nick.toLower();
        for (int r = 0; r < runs; ++r) {
            QElapsedTimer t;
            t.start();
            mails = scannedMails(db, author.nick);
            scanTimes.push_back(t.nsecsElapsed() / 1e9);
        }
    }
    bench::WindowBench window;
    bench::OpenChoices open;
    open.archive = path;
    const double opened = window.openArchive(open);
    if (opened < 0) {
        std::printf("  !!! the window did not open the archive\n");
        return 2;
    }
    window.prompter().inputAnswer = author.nick;
    std::vector<double> times;
    bool same = true;
    for (int r = 0; r < runs; ++r) {
        window.prompter().messages.clear();
        times.push_back(command(window, "actMail"));
        same = same && window.prompter().messages == QStringList{expectedBox(author.nick, mails)};
    }
    const double med = bench::Median(times);
    std::printf("%9lld messages; \"%s\" (typed in lower case) has %lld of them and %lld "
                "addresses; the window opened in %.2f s\n",
                (long long)n, qPrintable(author.nick), (long long)author.messages,
                (long long)mails.size(), opened);
    std::printf("  \"E-Mail по нику\" in the window: median %.4f s  min %.4f s (%d runs)\n", med,
                bench::Minimum(times), runs);
    std::printf("  the scan of every row as before the author index: median %.4f s  min %.4f s; "
                "ratio %.3f\n",
                bench::Median(scanTimes), bench::Minimum(scanTimes),
                med / bench::Median(scanTimes));
    std::printf("  target <= %.1f s at %lld messages", Target, (long long)TargetMessages);
    if (n >= TargetMessages)
        std::printf(": %s", bench::Verdict(med <= Target));
    std::printf("\n");
    if (!same) {
        std::printf("  !!! MISMATCH: the window's box is not the one of the scan's addresses\n");
        return 2;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return quellary::bench::WindowBenchMain(argc, argv, {QStringLiteral("1000000")}, runOne);
}
