// Tree build benchmark: on generated archives, BuildTree (all three branches and
// the label "Тема - Автор - Дата", the builder on a model shown by a tree view, as
// the window has it) against a plain sqlite3_step loop reading the same columns of
// the same rows with the same SQL and plan as Archive::treeQuery, touching each
// column's bytes and converting nothing. Measured for the whole archive (with the
// memory per message) and for its newest 30 days.
//   quellary-bench-tree [N ...]      (default 100000 1000000)
// Each size runs in a child process of its own so its memory figures are its own.
// Archives are generated once into $QUELLARY_BENCH_DIR (default /tmp/quellary-bench);
// their newest message is dated when they were generated. All runs are warm: the
// file is read once before anything is measured.

#include "archive/archive.h"
#include "archive/record.h"
#include "browser/explorerstate.h"
#include "browser/treebuilder.h"
#include "browser/treemodel.h"
#include "browser/treeview.h"
#include "config/clock.h"
#include "generator/archivegen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <vector>

using namespace quellary;

namespace {

constexpr double TimeTarget = 1.5;   // BuildTree over the plain read
constexpr double MemoryTarget = 300; // bytes per message
constexpr int RecentDays = 30;       // the date-limited view
constexpr int Runs = 5;              // each timing is the median of these

// VmRSS or VmHWM of this process, in bytes.
qint64 procStatus(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

const char* verdict(bool met) {
    return met ? "met" : "NOT met";
}

class NullView : public TreeBuildView {
public:
    void setStatusText(const QString& t) override { status = t; }
    void showProgress(bool) override {}
    void setProgress(int) override {}
    void setBusy(bool) override {}
    void clearMessageView() override {}
    void showBuildError(const QString& t) override { std::fprintf(stderr, "%s\n", qPrintable(t)); }
    QString status;
};

// A read-only connection of the plain SQLite API, with the defaults the archive's
// own connection has.
class PlainDb {
public:
    explicit PlainDb(const QString& path) {
        if (sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READONLY, nullptr) !=
            SQLITE_OK) {
            std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(path), sqlite3_errmsg(db_));
            std::exit(1);
        }
    }
    ~PlainDb() { sqlite3_close(db_); }
    PlainDb(const PlainDb&) = delete;
    PlainDb& operator=(const PlainDb&) = delete;

    sqlite3_stmt* prepare(const std::string& sql, const std::string& threshold) const {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), int(sql.size()), &s, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "cannot prepare %s: %s\n", sql.c_str(), sqlite3_errmsg(db_));
            std::exit(1);
        }
        if (!threshold.empty())
            sqlite3_bind_text(s, 1, threshold.data(), int(threshold.size()), SQLITE_TRANSIENT);
        return s;
    }
    qint64 integer(const std::string& sql, const std::string& threshold = {}) const {
        sqlite3_stmt* s = prepare(sql, threshold);
        const qint64 v = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
        sqlite3_finalize(s);
        return v;
    }
    std::string text(const std::string& sql) const {
        sqlite3_stmt* s = prepare(sql, {});
        std::string v;
        if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0))
            v = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
        return v;
    }
    QString plan(const std::string& sql, const std::string& threshold) const {
        sqlite3_stmt* s = prepare("EXPLAIN QUERY PLAN " + sql, threshold);
        QStringList steps;
        while (sqlite3_step(s) == SQLITE_ROW)
            steps << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 3)));
        sqlite3_finalize(s);
        return steps.join(QLatin1Char('\n'));
    }

private:
    sqlite3* db_ = nullptr;
};

// The tree query as Archive::treeQuery runs it, with "Автор" (the label shows it):
// a few days of the archive (under a quarter of its rows) are ordered by the
// expression +"Код", which takes the date index; the whole or most of it by "Код".
struct TreeSql {
    std::string sql;
    std::string threshold; // the bound "Дата" limit; empty for the whole archive
    bool throughDateIndex = false;
};

TreeSql treeSql(const PlainDb& db, int days) {
    TreeSql q;
    q.sql = "SELECT \"Код\", \"Вответ\", \"Тема\", \"Дата\", \"Автор\" FROM \"БазаИндекс\"";
    if (days != WholeArchiveDays) {
        q.sql += " WHERE \"Дата\" > ?1";
        q.threshold = FormatArchiveDate(Now().addDays(-days)).toStdString();
        const qint64 rows =
            db.integer("SELECT count(*) FROM \"БазаИндекс\" WHERE \"Дата\" > ?1", q.threshold);
        q.throughDateIndex = rows * 4 < db.integer("SELECT count(*) FROM \"База\"");
    }
    q.sql += q.throughDateIndex ? " ORDER BY +\"Код\"" : " ORDER BY \"Код\"";
    return q;
}

// The plain read: every column's bytes are touched (numbers and text lengths
// summed, each text's last byte read) so that nothing is left out.
double plainReadSeconds(const PlainDb& db, const TreeSql& q, qint64& rows) {
    QElapsedTimer t;
    t.start();
    sqlite3_stmt* s = db.prepare(q.sql, q.threshold);
    quint64 touched = 0;
    rows = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
        touched += quint64(sqlite3_column_int64(s, 0)) + quint64(sqlite3_column_int64(s, 1));
        for (int i = 2; i < 5; ++i) {
            const unsigned char* p = sqlite3_column_text(s, i);
            const int size = sqlite3_column_bytes(s, i);
            touched += quint64(size) + (size > 0 ? p[size - 1] : 0);
        }
        ++rows;
    }
    sqlite3_finalize(s);
    const double seconds = t.nsecsElapsed() / 1e9;
    if (touched == 42)
        std::puts("");
    return seconds;
}

// Whether the archive reads the query as the plain loop does; loud when not.
void checkPlan(const PlainDb& db, const Archive& archive, const TreeSql& q, int days, qint64 rows) {
    const QString plain = db.plan(q.sql, q.threshold);
    const QString ours = archive.treeQueryPlan(days, true);
    std::printf("     plan: %s%s\n",
                qPrintable(QString(plain).replace(QLatin1Char('\n'), QStringLiteral("; "))),
                plain == ours ? " (the same as Archive::treeQuery)" : "");
    if (plain != ours)
        std::printf("     !!! PLAN MISMATCH: Archive::treeQuery reads it as: %s\n",
                    qPrintable(QString(ours).replace(QLatin1Char('\n'), QStringLiteral("; "))));
    const qint64 count = archive.treeQueryCount(days);
    if (count != rows)
        std::printf("     !!! ROW MISMATCH: the plain read has %lld rows, treeQueryCount %lld\n",
                    (long long)rows, (long long)count);
}

void configure(ExplorerState& state, int days) {
    const QByteArray branches = qgetenv("BENCH_BRANCHES");
    state.vwThread = branches.isEmpty() || branches.contains('t');
    state.vwDate = branches.isEmpty() || branches.contains('d');
    state.vwAuthor = branches.isEmpty() || branches.contains('a');
    state.viewDays = days;
    state.vwHighLight = 2;
    state.exView = 1;
    state.applyMessageFormat(FormatSubjectAuthorDate);
}

// The builder on a model shown by a tree view, as the window has them.
struct Window {
    explicit Window(ExplorerState& state) : builder(state, model, sink) {
        if (qgetenv("BENCH_NOVIEW").isEmpty())
            view.setTreeModel(&model);
    }
    ArchiveTreeModel model;
    ArchiveTreeView view;
    NullView sink;
    TreeBuilder builder;
};

double buildSeconds(Window& w) {
    QElapsedTimer t;
    t.start();
    w.builder.BuildTree();
    return t.nsecsElapsed() / 1e9;
}

void wholeArchive(ExplorerState& state, const PlainDb& db, qint64 n) {
    const TreeSql q = treeSql(db, WholeArchiveDays);
    qint64 rows = 0;
    std::vector<double> plain;
    for (int i = 0; i < Runs; ++i)
        plain.push_back(plainReadSeconds(db, q, rows));
    const double a = median(plain);

    configure(state, WholeArchiveDays);
    Window w(state);
    const qint64 rssBefore = procStatus("VmRSS:");
    const double b = buildSeconds(w);
    const qint64 rssAfter = procStatus("VmRSS:");
    const double peak = double(procStatus("VmHWM:") - rssBefore) / n;

    std::printf("%9lld messages, whole archive (%lld rows):\n", (long long)n, (long long)rows);
    std::printf("     plain read %.3f s   BuildTree %.3f s   ratio %.2f   target <= %.1f: %s\n", a,
                b, b / a, TimeTarget, verdict(b / a <= TimeTarget));
    std::printf("     memory: peak %.0f B/message (target <= %.0f: %s), kept %.0f B/message, "
                "%lld nodes\n",
                peak, MemoryTarget, verdict(peak <= MemoryTarget), double(rssAfter - rssBefore) / n,
                (long long)w.model.nodeCount());
    std::printf("     %s\n", qPrintable(w.sink.status));
    checkPlan(db, *state.dbVTR, q, WholeArchiveDays, rows);

    // Opening "По цепочке" in a shown window: the view records the branch's
    // expansions and lays out its rows.
    w.view.resize(800, 600);
    w.view.show();
    QApplication::processEvents();
    QElapsedTimer t;
    t.start();
    w.view.expand(w.model.indexOf(w.model.find(QStringLiteral("Цепочка"))));
    QApplication::processEvents();
    const double e = t.nsecsElapsed() / 1e9;
    std::printf("     opening the thread branch: %.3f s, then %.0f B/message kept, "
                "peak %.0f B/message\n",
                e, double(procStatus("VmRSS:") - rssBefore) / n,
                double(procStatus("VmHWM:") - rssBefore) / n);
}

void recentDays(ExplorerState& state, const PlainDb& db) {
    // The archive's newest 30 days: the days since its newest message are added.
    const QDateTime newest =
        QDateTime::fromString(QString::fromStdString(db.text("SELECT max(\"Дата\") FROM \"База\"")),
                              QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const int days = RecentDays + int(std::max<qint64>(0, newest.daysTo(Now())));
    const TreeSql q = treeSql(db, days);
    configure(state, days);

    qint64 rows = 0;
    std::vector<double> plain, build;
    QString status;
    for (int i = 0; i < Runs; ++i) {
        plain.push_back(plainReadSeconds(db, q, rows));
        Window w(state);
        build.push_back(buildSeconds(w));
        status = w.sink.status;
    }
    const double a = median(plain), b = median(build);
    std::printf("   newest %d days (viewDays %d, %lld rows, ordered by %s):\n", RecentDays, days,
                (long long)rows, q.throughDateIndex ? "+\"Код\"" : "\"Код\"");
    std::printf("     plain indexed read %.4f s   treeQuery + BuildTree %.4f s   ratio %.2f   "
                "target <= %.1f: %s\n",
                a, b, b / a, TimeTarget, verdict(b / a <= TimeTarget));
    std::printf("     %s\n", qPrintable(status));
    checkPlan(db, *state.dbVTR, q, days, rows);
}

int runOne(qint64 n) {
    // One "now" for the whole run, so the archive and the plain read bind the same
    // date limit.
    const QDateTime now = QDateTime::currentDateTime();
    setClockForTests([now] { return now; });

    const QString path = CachedBenchArchive(QStringLiteral("tree"), n);
    ExplorerState state;
    state.dbVTR = Archive::open(path);
    const PlainDb db(path);
    qint64 rows = 0;
    plainReadSeconds(db, treeSql(db, WholeArchiveDays), rows); // warm the page cache
    wholeArchive(state, db, n);
    recentDays(state, db);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args[0] == QLatin1String("--one"))
        return runOne(args[1].toLongLong());
    if (args.isEmpty())
        args = {QStringLiteral("100000"), QStringLiteral("1000000")};
    std::printf("Warm runs; times are medians of %d (BuildTree of the whole archive: one).\n",
                Runs);
    std::fflush(stdout);
    for (const QString& n : args) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(app.applicationFilePath(), {QStringLiteral("--one"), n});
        child.waitForFinished(-1);
        if (child.exitCode() != 0)
            return child.exitCode();
    }
    return 0;
}
