// One file of some 850 lines on purpose: the reference build and the checks it
// feeds are read side by side with the measured build they must agree with.
// Tree build benchmark: on generated archives, BuildTree (all three branches and
// the label "Тема - Автор - Дата", the builder on a model shown by a tree view, as
// the window has it) against a plain sqlite3_step loop reading the same columns of
// the same rows with the same SQL and plan as Archive::treeRows, touching each
// column's bytes and converting nothing. Measured for the whole archive (with the
// memory per message) and for its newest 30 days.
//
// First, on a small seeded archive (with a few rows of awkward text added), the tree
// BuildTree makes and the search results added to it are compared node by node with
// a plain reference build that keeps every node's text as a string: key, text as
// displayed, colour, images, expanded flag and the order of children; then the
// rows a shown view lists with every category open. The benchmark stops at the
// first difference.
//
// Then the real main window (bench/windowbench.h), offscreen, at every size:
// the open-archive dialog's OK for the newest 30 days and for the whole
// archive, "По цепочке" opened after each whole-archive build and "Обновить"
// twenty times with the memory after each, every time from the click until the
// window is idle, beside the same plain reads; last, how each figure grew
// from the first size to the others.
//   quellary-bench-tree [N ...]      (default 100000 1000000)
//   quellary-bench-tree --window-only [N ...]   (the window's figures only)
//   quellary-bench-tree --labels     (the node-by-node check only)
//   BENCH_RUNS=N: the window's timings of N runs each (at least 5).
// Each size runs in a child process of its own so its memory figures are its own.
// Archives are generated once into $QUELLARY_BENCH_DIR (default /tmp/quellary-bench);
// their newest message is dated when they were generated. All runs are warm: the
// file is read once before anything is measured.

#include "archive/archive.h"
#include "archive/pagecache.h"
#include "archive/record.h"
#include "browser/nodekeys.h"
#include "browser/treebuilder.h"
#include "browser/treeimages.h"
#include "browser/treemodel.h"
#include "browser/treeview.h"
#include "config/clock.h"
#include "generator/archivegen.h"
#include "text/casefold.h"
#include "text/textutil.h"
#include "window/explorerstate.h"
#include "window/vtrexplorer.h"
#include "windowbench.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <vector>

using namespace quellary;

namespace {

constexpr double TimeTarget = 1.5;   // BuildTree over the plain read
constexpr double MemoryTarget = 300; // bytes per message
constexpr double OpenTarget = 0.2;   // seconds to open "По цепочке" at OpenTargetMessages;
constexpr qint64 OpenTargetMessages = 1000000; // beyond, growing no faster than the rows
constexpr int RecentDays = 30;                 // the date-limited view
constexpr int Runs = 5;                        // each timing is the median of these
constexpr int WholeBuilds = 3;                 // but BuildTree of the whole archive, of these
// The window's timings: medians and minimums of this many runs (BENCH_RUNS,
// at least 5).
int windowRuns() {
    static const int runs = std::max(5, qEnvironmentVariableIntValue("BENCH_RUNS"));
    return runs;
}
constexpr int Refreshes = 20; // "Обновить" in a row, with the memory after each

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

// The tree query as Archive::treeRows runs it, with "Автор" (the label shows it):
// a few days of the archive (under a quarter of the span of its message numbers)
// are read between their lowest and highest number when those lie together
// (rows at most twice the days'), or else ordered by the expression +"Код",
// which takes the date index; the whole or most of it by "Код".
struct TreeSql {
    std::string sql;
    std::string threshold; // the bound "Дата" limit; empty for the whole archive
    bool throughDateIndex = false;
    bool throughNumbers = false; // the span of the days' numbers, in "Код" order
};

TreeSql treeSql(const PlainDb& db, int days) {
    TreeSql q;
    q.sql = "SELECT \"Код\", \"Вответ\", \"Тема\", \"Дата\", \"Автор\" FROM \"БазаИндекс\"";
    if (days != WholeArchiveDays) {
        q.sql += " WHERE \"Дата\" > ?1";
        q.threshold = FormatArchiveDate(Now().addDays(-days)).toStdString();
        const qint64 rows =
            db.integer("SELECT count(*) FROM \"БазаИндекс\" WHERE \"Дата\" > ?1", q.threshold);
        q.throughDateIndex = rows * 4 < db.integer("SELECT (SELECT max(\"Код\") FROM \"База\") - "
                                                   "(SELECT min(\"Код\") FROM \"База\") + 1");
        const std::string first = std::to_string(
            db.integer("SELECT min(\"Код\") FROM \"БазаИндекс\" WHERE \"Дата\" > ?1", q.threshold));
        // Up to the archive's highest number, as Archive::treeRows reads them.
        const std::string last = std::to_string(db.integer("SELECT max(\"Код\") FROM \"База\""));
        if (q.throughDateIndex && std::stoll(last) - std::stoll(first) + 1 <= 2 * rows) {
            q.sql += " AND \"Код\" BETWEEN " + first + " AND " + last + " ORDER BY \"Код\"";
            q.throughNumbers = true;
            return q;
        }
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
                plain == ours ? " (the same as Archive::treeRows)" : "");
    if (plain != ours)
        std::printf("     !!! PLAN MISMATCH: Archive::treeRows reads it as: %s\n",
                    qPrintable(QString(ours).replace(QLatin1Char('\n'), QStringLiteral("; "))));
    const qint64 count = archive.treeQueryCount(days);
    if (count != rows)
        std::printf("     !!! ROW MISMATCH: the plain read has %lld rows, treeQueryCount %lld\n",
                    (long long)rows, (long long)count);
}

void configure(ExplorerState& state, int days) {
    const QByteArray branches = qgetenv("BENCH_BRANCHES");
    state.view.vwThread = branches.isEmpty() || branches.contains('t');
    state.view.vwDate = branches.isEmpty() || branches.contains('d');
    state.view.vwAuthor = branches.isEmpty() || branches.contains('a');
    state.view.viewDays = days;
    state.view.vwHighLight = 2;
    state.view.exView = ThreadOpening::Recent;
    state.view.applyMessageFormat(FormatSubjectAuthorDate);
}

// The builder on a model shown by a tree view, as the window has them.
struct Window {
    explicit Window(ExplorerState& state) : builder(state.archive, state.view, model, sink) {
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

    // The first build gives the memory figures; the others, each in a window of
    // its own made after everything else is measured, only times.
    configure(state, WholeArchiveDays);
    Window w(state);
    const qint64 rssBefore = bench::ResidentBytes();
    std::vector<double> builds{buildSeconds(w)};
    const qint64 rssAfter = bench::ResidentBytes();
    const qint64 nodes = w.model.nodeCount();
    const double peak = double(bench::PeakResidentBytes() - rssBefore) / n;

    // Opening "По цепочке" in a shown window: the view records the branch's
    // expansions and lays out its rows.
    w.view.resize(800, 600);
    w.view.show();
    QApplication::processEvents();
    QElapsedTimer t;
    t.start();
    w.view.expand(w.model.indexOf(w.model.find(QStringLiteral("Цепочка"))));
    QApplication::processEvents();
    const double opening = t.nsecsElapsed() / 1e9;
    const double keptOpen = double(bench::ResidentBytes() - rssBefore) / n;
    const double peakOpen = double(bench::PeakResidentBytes() - rssBefore) / n;

    // Search results in the shown window: every fifth message as a hit, added as
    // the search adds them and, for comparison, one node at a time.
    std::vector<SearchHit> hits;
    {
        sqlite3_stmt* st =
            db.prepare("SELECT \"Код\", \"Тема\" FROM \"База\" WHERE \"Код\" % 5 = 0", {});
        while (sqlite3_step(st) == SQLITE_ROW)
            hits.push_back(
                {sqlite3_column_int(st, 0),
                 QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)),
                                   sqlite3_column_bytes(st, 1))});
        sqlite3_finalize(st);
    }
    t.restart();
    w.builder.AddSearchResults(hits);
    QApplication::processEvents();
    const double together = t.nsecsElapsed() / 1e9;
    // A new category, as the search makes one for every search.
    w.model.remove(w.builder.nSearchRoot);
    TreeNode* results = w.model.addTopLevel(NodeKey::Results, QStringLiteral("Результаты поиска"),
                                            TreeImage::Results, TreeImage::ResultsSelected);
    w.builder.nSearchRoot = results;
    t.restart();
    for (const SearchHit& hit : hits)
        w.model.addLastChild(results, NodeKey::ResultPrefix, hit.number, hit.subject,
                             TreeImage::SearchHit, TreeImage::SearchHit);
    QApplication::processEvents();
    const double oneByOne = t.nsecsElapsed() / 1e9;

    // One other window at a time: three trees of millions of nodes at once
    // would measure the system's paging as much as the build.
    std::unique_ptr<Window> other;
    while (builds.size() < size_t(WholeBuilds)) {
        other.reset();
        other = std::make_unique<Window>(state);
        builds.push_back(buildSeconds(*other));
    }
    const double b = median(builds);
    QStringList each;
    for (double x : builds)
        each << QString::number(x, 'f', 3);

    std::printf("%9lld messages, whole archive (%lld rows):\n", (long long)n, (long long)rows);
    std::printf("     plain read %.3f s   BuildTree %.3f s (of %s)   ratio %.2f   target <= %.1f: "
                "%s\n",
                a, b, qPrintable(each.join(QStringLiteral(", "))), b / a, TimeTarget,
                verdict(b / a <= TimeTarget));
    std::printf("     memory: peak %.0f B/message (target <= %.0f: %s), kept %.0f B/message, "
                "%lld nodes\n",
                peak, MemoryTarget, verdict(peak <= MemoryTarget), double(rssAfter - rssBefore) / n,
                (long long)nodes);
    std::printf("     %s\n", qPrintable(w.sink.status));
    checkPlan(db, *state.archive.dbVTR, q, WholeArchiveDays, rows);
    std::printf(
        "     opening the thread branch: %.3f s (target <= %.1f at %lld messages%s%s), then "
        "%.0f B/message kept (target <= %.0f: %s), peak %.0f B/message\n",
        opening, OpenTarget, (long long)OpenTargetMessages, n == OpenTargetMessages ? ": " : "",
        n == OpenTargetMessages ? verdict(opening <= OpenTarget) : "", keptOpen, MemoryTarget,
        verdict(keptOpen <= MemoryTarget), peakOpen);
    std::printf("     %zu search hits: added %.3f s, one node at a time %.3f s (%.1f times as "
                "long)\n",
                hits.size(), together, oneByOne, oneByOne / together);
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
    std::printf("     plain indexed read %.4f s   BuildTree %.4f s   ratio %.2f   "
                "target <= %.1f: %s\n",
                a, b, b / a, TimeTarget, verdict(b / a <= TimeTarget));
    std::printf("     %s\n", qPrintable(status));
    checkPlan(db, *state.archive.dbVTR, q, days, rows);
}

// --- The node-by-node check ------------------------------------------------

// A node of the reference tree: everything as plain values.
struct RefNode {
    QString key;
    QString text;
    int image = 0;
    int selectedImage = 0;
    QColor colour;
    bool expanded = false;
    bool sorted = false;
    RefNode* parent = nullptr;
    RefNode* tag = nullptr;
    std::vector<RefNode*> children;
};

class RefTree {
public:
    RefNode root;

    RefNode* find(const QString& key) const { return byKey_.value(key, nullptr); }
    // Fails (nullptr) on a used key or a missing parent, as the tree does.
    RefNode* add(RefNode* parent, bool first, const QString& key, const QString& text, int image,
                 int selectedImage) {
        if (!parent || byKey_.contains(key))
            return nullptr;
        RefNode& n = nodes_.emplace_back();
        n.key = key;
        n.text = text;
        n.image = image;
        n.selectedImage = selectedImage;
        n.parent = parent;
        if (first)
            parent->children.insert(parent->children.begin(), &n);
        else
            parent->children.push_back(&n);
        byKey_.insert(key, &n);
        return &n;
    }
    void removeLeaf(RefNode* n) {
        auto& siblings = n->parent->children;
        siblings.erase(std::find(siblings.begin(), siblings.end(), n));
        byKey_.remove(n->key);
    }
    // Children of sorted nodes in stable dictionary order of their texts:
    // letter case ignored and Ё as Е, then Е before Ё.
    void sortFlagged() {
        for (RefNode& n : nodes_)
            sortChildren(&n);
        sortChildren(&root);
    }
    qint64 size() const { return byKey_.size(); }

private:
    static void sortChildren(RefNode* n) {
        if (n->sorted)
            std::stable_sort(
                n->children.begin(), n->children.end(), [](const RefNode* a, const RefNode* b) {
                    if (const int c = CompareNoCase(withoutYo(a->text), withoutYo(b->text)))
                        return c < 0;
                    return CompareNoCase(a->text, b->text) < 0;
                });
    }
    static QString withoutYo(QString s) {
        s.replace(QChar(u'Ё'), QChar(u'Е'));
        s.replace(QChar(u'ё'), QChar(u'е'));
        return s;
    }
    std::deque<RefNode> nodes_;
    QHash<QString, RefNode*> byKey_;
};

QString sevenDigits(qint64 v) {
    return QStringLiteral("%1").arg(v, 7, 10, QLatin1Char('0'));
}

// The tree of the build, made the plain way: a string per label, dates read by
// QDateTime, keys looked up as text.
void referenceBuild(const ExplorerState& state, RefTree& t) {
    const bool withAuthor = state.view.vwAuthor || state.view.cAuthor();
    TreeCursor rs = state.archive.dbVTR->treeQuery(state.view.viewDays, withAuthor);
    if (!rs.next())
        return;
    const QDateTime now = Now();
    RefNode* thread = t.add(&t.root, false, NodeKey::Thread, QStringLiteral("По цепочке"), 32, 31);
    RefNode* junk =
        t.add(&t.root, false, NodeKey::Broken, QStringLiteral("Оборванные цепочки"), 4, 4);
    RefNode* dates = t.add(&t.root, false, NodeKey::Date, QStringLiteral("По дате"), 21, 21);
    RefNode* authors = t.add(&t.root, false, NodeKey::Author, QStringLiteral("По автору"), 35, 35);
    authors->sorted = true;
    t.add(&t.root, false, NodeKey::Results, QStringLiteral("Результаты поиска"), 23, 24);
    RefNode* anchor = t.add(thread, false, QStringLiteral("Q"), QStringLiteral("Мазафака"), 42, 41);
    RefNode* cur = nullptr;
    auto highlight = [&](RefNode* top) {
        cur->colour = QColor(0, 0, 255);
        cur->image = cur->selectedImage = 10;
        if (top && state.view.exView == ThreadOpening::Recent)
            top->expanded = true;
    };
    do {
        const QString k = sevenDigits(rs.number());
        const QString r = sevenDigits(rs.replyTo());
        const QString avtor = withAuthor ? rs.author() : QString();
        const QDateTime date = ParseArchiveDate(rs.dateText());
        QString label = rs.subject();
        if (state.view.cAuthor())
            label += QStringLiteral(" - ") + (avtor.isEmpty() ? EmptyText : avtor);
        if (state.view.cData())
            label += QStringLiteral(" - ") +
                     (date.isValid() ? date.toString(QStringLiteral("dd.MM.yy")) : QString());
        const bool recent =
            date.isValid() && double(date.msecsTo(now)) / 86400000.0 < state.view.vwHighLight;

        if (state.view.vwThread) {
            if (r == QStringLiteral("0000000")) {
                cur = t.add(thread, true, QStringLiteral("C") + k, label, 42, 41);
                cur->tag = cur;
                if (recent)
                    highlight(cur->tag);
                if (state.view.exView == ThreadOpening::All)
                    cur->expanded = true;
            } else {
                RefNode* parent = t.find(QStringLiteral("C") + r);
                RefNode* n = t.add(parent, false, QStringLiteral("C") + k, label, 7, 8);
                if (!n) {
                    n = t.add(junk, false, QStringLiteral("C") + k, label, 34, 33);
                    parent = nullptr;
                }
                cur = n;
                cur->expanded = true;
                cur->tag = parent ? parent->tag : nullptr;
                if (recent)
                    highlight(cur->tag);
            }
        }
        if (state.view.vwDate && date.isValid()) {
            const QDate d = date.date();
            const QString y = QStringLiteral("Y%1").arg(d.year());
            const QString ym = y + QStringLiteral("M%1").arg(d.month());
            const QString ymd = ym + QStringLiteral("Z%1").arg(d.day());
            if (!t.find(y))
                t.add(dates, false, y, QStringLiteral("%1 год").arg(d.year()), 1, 1);
            if (!t.find(ym)) {
                QString month = QLocale().standaloneMonthName(d.month(), QLocale::LongFormat);
                month[0] = month[0].toUpper();
                t.add(t.find(y), false, ym, month, 1, 1);
            }
            if (!t.find(ymd))
                t.add(t.find(ym), false, ymd, QString::number(d.day()), 1, 1);
            t.add(t.find(ymd), false, QStringLiteral("D") + k, label, 7, 8);
        }
        if (state.view.vwAuthor) {
            const QString trimmed = TrimSpaces(avtor);
            const QString key = QStringLiteral("W") + (trimmed.isEmpty() ? EmptyText : trimmed);
            RefNode* a = t.find(key);
            if (!a) {
                a = t.add(authors, false, key, avtor.isNull() ? QStringLiteral("") : avtor, 37, 37);
                a->sorted = true;
            }
            cur = t.add(a, false, QStringLiteral("A") + k, label, 7, 8);
            if (recent)
                highlight(nullptr);
        }
    } while (rs.next());
    t.removeLeaf(anchor);
    t.sortFlagged();
}

void referenceSearchResults(RefTree& t, const std::vector<SearchHit>& hits) {
    RefNode* results = t.find(NodeKey::Results);
    for (const SearchHit& hit : hits)
        t.add(results, false, MessageKey(NodeKey::ResultPrefix, hit.number), hit.subject, 5, 5);
    results->text = QStringLiteral("Результаты поиска : %1 записей").arg(hits.size());
}

// Walks both trees in order; prints the first difference.
bool sameTrees(const ArchiveTreeModel& model, const RefTree& ref, qint64& compared) {
    struct Pair {
        TreeNode* node;
        const RefNode* ref;
    };
    std::vector<Pair> stack;
    auto pushChildren = [&](TreeNode* n, const RefNode* r) {
        for (size_t i = r->children.size(); i-- > 0;)
            stack.push_back({model.child(n, int(i)), r->children[i]});
    };
    auto where = [&](TreeNode* n) {
        QStringList path;
        for (TreeNode* p = n; p; p = model.parentNode(p))
            path.prepend(model.key(p));
        return path.join(QStringLiteral(" / "));
    };
    compared = 0;
    if (model.childCount(nullptr) != int(ref.root.children.size())) {
        std::printf("labels: %d top-level nodes, the reference has %zu\n",
                    model.childCount(nullptr), ref.root.children.size());
        return false;
    }
    pushChildren(nullptr, &ref.root);
    while (!stack.empty()) {
        const Pair p = stack.back();
        stack.pop_back();
        const QModelIndex index = model.indexOf(p.node);
        const QString text = model.data(index, Qt::DisplayRole).toString();
        const QVariant colour = model.data(index, Qt::ForegroundRole);
        const QIcon icon = model.data(index, Qt::DecorationRole).value<QIcon>();
        auto differ = [&](const char* what, const QString& ours, const QString& theirs) {
            std::printf("labels: FIRST DIFFERENCE at node %lld, %s: %s\n     build:     %s\n"
                        "     reference: %s\n",
                        (long long)compared + 1, qPrintable(where(p.node)), what, qPrintable(ours),
                        qPrintable(theirs));
            return false;
        };
        if (model.key(p.node) != p.ref->key)
            return differ("key", model.key(p.node), p.ref->key);
        if (text != p.ref->text)
            return differ("text", text, p.ref->text);
        const QColor c = colour.isValid() ? colour.value<QColor>() : QColor();
        if (c != p.ref->colour)
            return differ("colour", c.name(), p.ref->colour.name());
        if (model.image(p.node) != p.ref->image ||
            model.selectedImage(p.node) != p.ref->selectedImage ||
            icon.cacheKey() != TreeIcon(p.ref->image, p.ref->selectedImage).cacheKey())
            return differ(
                "images",
                QStringLiteral("%1 %2").arg(model.image(p.node)).arg(model.selectedImage(p.node)),
                QStringLiteral("%1 %2").arg(p.ref->image).arg(p.ref->selectedImage));
        if (model.isExpanded(p.node) != p.ref->expanded)
            return differ("expanded", QString::number(model.isExpanded(p.node)),
                          QString::number(p.ref->expanded));
        if (model.childCount(p.node) != int(p.ref->children.size()))
            return differ("children", QString::number(model.childCount(p.node)),
                          QString::number(p.ref->children.size()));
        ++compared;
        pushChildren(p.node, p.ref);
    }
    if (model.nodeCount() != compared) {
        std::printf("labels: the tree counts %lld nodes, %lld were reached\n",
                    (long long)model.nodeCount(), (long long)compared);
        return false;
    }
    return true;
}

// The rows a shown view lists once every category is opened: the reference's
// nodes in order, below every expanded node with children that the view mirrors.
bool sameRowsShown(ArchiveTreeModel& model, ArchiveTreeView& view, const RefTree& ref,
                   qint64& rows) {
    view.resize(800, 600);
    view.show();
    QApplication::processEvents();
    for (const RefNode* top : ref.root.children)
        view.expand(model.indexOf(model.find(top->key)));
    QApplication::processEvents();
    struct Item {
        const RefNode* node;
        int depth;
    };
    std::vector<Item> stack;
    for (size_t i = ref.root.children.size(); i-- > 0;)
        stack.push_back({ref.root.children[i], 0});
    QModelIndex shown = model.index(0, 0);
    rows = 0;
    while (!stack.empty()) {
        const Item it = stack.back();
        stack.pop_back();
        const QString key = shown.isValid() ? model.key(model.nodeOf(shown)) : QString();
        if (key != it.node->key) {
            std::printf("view: FIRST DIFFERENCE at row %lld: the view shows \"%s\", the reference "
                        "\"%s\"\n",
                        (long long)rows + 1, qPrintable(key), qPrintable(it.node->key));
            return false;
        }
        ++rows;
        const bool open =
            !it.node->children.empty() &&
            (it.depth == 0 || (it.node->expanded && it.depth <= ArchiveTreeView::MaxMirroredDepth));
        if (open)
            for (size_t i = it.node->children.size(); i-- > 0;)
                stack.push_back({it.node->children[i], it.depth + 1});
        shown = view.indexBelow(shown);
    }
    if (shown.isValid()) {
        std::printf("view: shows more rows than the reference (%lld), next \"%s\"\n",
                    (long long)rows, qPrintable(model.key(model.nodeOf(shown))));
        return false;
    }
    return true;
}

// Rows with awkward text, added after the generated ones: characters outside the
// Basic Multilingual Plane, malformed UTF-8, a byte order mark, a zero byte, absent
// and empty fields, a reply to a number beyond 32 bits, one author whose
// messages differ only in letter case, in Е against Ё and in characters that sort
// differently as UTF-16 units than as code points, and authors with Ё and Е.
void addAwkwardRows(const QString& path, const QDateTime& newest) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        std::exit(1);
    }
    const std::string d1 = FormatArchiveDate(newest.addSecs(-3600)).toStdString();
    const std::string d2 = FormatArchiveDate(newest.addDays(-40)).toStdString();
    const std::string d3 = FormatArchiveDate(newest.addDays(-400)).toStdString();
    const std::string sql =
        "INSERT INTO \"База\" (\"Код\", \"Вответ\", \"Тема\", \"Дата\", \"Автор\") VALUES "
        "(9999001, 0, 'Тест 😀 и ok', '" +
        d1 +
        "', 'Сортировщик'),"
        "(9999002, 9999001, CAST(X'D041FF41C0AF' AS TEXT), '" +
        d1 +
        "', CAST(X'C3' AS TEXT)),"
        "(9999003, 9999001, CAST(X'EFBBBF424F4D' AS TEXT), '" +
        d2 +
        "', ' Сортировщик '),"
        "(9999004, 0, 'ab' || char(0) || 'cd', NULL, NULL),"
        "(9999005, 9999004, '', '" +
        d2 +
        "', ''),"
        "(9999006, 9999004, NULL, '" +
        d3 +
        "', '   '),"
        "(9999007, 12884901888, 'далёкий ответ', '" +
        d1 +
        "', 'Сортировщик'),"
        "(9999008, 9999002, 'abc', '" +
        d1 +
        "', 'Сортировщик'),"
        "(9999009, 9999002, 'ABC', '" +
        d2 +
        "', 'Сортировщик'),"
        "(9999010, 9999002, 'Abc', '" +
        d3 +
        "', 'Сортировщик'),"
        "(9999011, 9999002, 'Ab', '" +
        d1 +
        "', 'Сортировщик'),"
        "(9999012, 9999002, CAST(X'EFBFBD' AS TEXT), '" +
        d1 +
        "', 'Сортировщик'),"
        "(9999013, 9999002, CAST(X'EE8080' AS TEXT), '" +
        d1 +
        "', 'Сортировщик'),"
        "(9999014, 9999002, '😀', '" +
        d1 +
        "', 'Сортировщик'),"
        "(9999015, 9999013, 'Ёлка', '" +
        d2 +
        "', 'сортировщик'),"
        "(9999016, 9999013, 'ёлка', '" +
        d2 +
        "', 'Сортировщик'),"
        "(9999017, 9999013, 'Елка', '" +
        d3 +
        "', 'Сортировщик'),"
        "(9999018, 9999020, 'раньше родителя', '" +
        d1 +
        "', 'Сортировщик'),"
        "(9999019, 9999018, 're: раньше', '" +
        d1 +
        "', 'Сортировщик'),"
        "(9999020, 0, 'родитель', '" +
        d1 +
        "', 'Сортировщик'),"
        "(9999021, 9999013, 'Ель', '" +
        d1 +
        "', 'Сортировщик'),"
        "(9999022, 0, 'всё', '" +
        d1 +
        "', 'Ёжиков'),"
        "(9999023, 0, 'все', '" +
        d2 +
        "', 'Ёжиков'),"
        "(9999024, 0, 'Ежевика', '" +
        d3 + "', 'Ежов')";
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "cannot add rows: %s\n", error);
        std::exit(1);
    }
    sqlite3_close(db);
}

int runLabels() {
    constexpr qint64 Messages = 20000;
    const QDateTime newest(QDate(2024, 3, 15), QTime(12, 0));
    setClockForTests([newest] { return newest.addSecs(1800); });
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("labels.mdb"));
    GeneratorOptions options;
    options.messages = Messages;
    options.seed = 20240315;
    options.newest = newest;
    options.years = 2;
    GenerateArchive(path, options);
    addAwkwardRows(path, newest);

    struct Config {
        const char* name;
        int days;
        int exView;
        const QString& format;
    };
    const Config configs[] = {
        {"whole archive, subject - author - date, recent threads open", WholeArchiveDays, 1,
         FormatSubjectAuthorDate},
        {"whole archive, subject, all threads open", WholeArchiveDays, 2, FormatSubject},
        {"whole archive, subject - author, no thread open", WholeArchiveDays, 0,
         FormatSubjectAuthor},
        {"newest 60 days, subject - author - date, recent threads open", 60, 1,
         FormatSubjectAuthorDate},
    };
    for (const Config& c : configs) {
        ExplorerState state;
        state.archive.dbVTR = Archive::open(path);
        state.view.vwThread = state.view.vwDate = state.view.vwAuthor = true;
        state.view.viewDays = std::int16_t(c.days);
        state.view.vwHighLight = 3;
        state.view.exView = static_cast<ThreadOpening>(c.exView);
        state.view.applyMessageFormat(c.format);

        RefTree ref;
        referenceBuild(state, ref);
        const std::vector<SearchHit> hits = state.archive.dbVTR->search(QStringLiteral("рынок"));
        referenceSearchResults(ref, hits);

        ArchiveTreeModel model;
        ArchiveTreeView view;
        view.setTreeModel(&model);
        NullView sink;
        TreeBuilder builder(state.archive, state.view, model, sink);
        builder.BuildTree();
        builder.AddSearchResults(hits);

        qint64 nodes = 0, rows = 0;
        if (!sameTrees(model, ref, nodes) || !sameRowsShown(model, view, ref, rows)) {
            std::printf("labels: %s: NOT equal\n", c.name);
            return 1;
        }
        std::printf("labels: %lld nodes equal, %lld rows shown equal (%s, %zu search hits)\n",
                    (long long)nodes, (long long)rows, c.name, hits.size());
    }
    std::fflush(stdout);
    return 0;
}

int runOne(qint64 n) {
    // One "now" for the whole run, so the archive and the plain read bind the same
    // date limit.
    const QDateTime now = QDateTime::currentDateTime();
    setClockForTests([now] { return now; });

    const QString path = CachedBenchArchive(QStringLiteral("tree"), n);
    ExplorerState state;
    state.archive.dbVTR = Archive::open(path);
    const PlainDb db(path);
    qint64 rows = 0;
    plainReadSeconds(db, treeSql(db, WholeArchiveDays), rows); // warm the page cache
    wholeArchive(state, db, n);
    recentDays(state, db);
    return 0;
}

// The figures of one size that the parent compares across sizes, one
// "name value" line each.
void writeFigures(const QString& file, const std::vector<std::pair<QString, double>>& figures) {
    QFile f(file);
    if (file.isEmpty() || !f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    for (const auto& [name, value] : figures)
        f.write(QStringLiteral("%1 %2\n").arg(name).arg(value, 0, 'g', 9).toUtf8());
}

// The window's newest days: the days since the archive's newest message are added.
int recentViewDays(const PlainDb& db) {
    const QDateTime newest =
        QDateTime::fromString(QString::fromStdString(db.text("SELECT max(\"Дата\") FROM \"База\"")),
                              QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return RecentDays + int(std::max<qint64>(0, newest.daysTo(Now())));
}

QString timings(const std::vector<double>& v) {
    QStringList each;
    for (double x : v)
        each << QString::number(x, 'f', 4);
    return QStringLiteral("median %1 s, min %2 s (%3)")
        .arg(bench::Median(v), 0, 'f', 4)
        .arg(bench::Minimum(v), 0, 'f', 4)
        .arg(each.join(QStringLiteral(", ")));
}

// The real main window, offscreen: the open-archive dialog's OK, "Обновить" and
// opening "По цепочке", each timed from the click until the window is idle,
// against the plain read of the same rows.
int runWindow(qint64 n, const QString& figuresFile) {
    const QDateTime now = QDateTime::currentDateTime();
    setClockForTests([now] { return now; });
    const QString path = CachedBenchArchive(QStringLiteral("tree"), n);
    const PlainDb db(path);
    qint64 rows = 0;
    plainReadSeconds(db, treeSql(db, WholeArchiveDays), rows); // warm the page cache
    std::vector<std::pair<QString, double>> figures;

    bench::WindowBench w;
    bench::OpenChoices choices;
    choices.archive = path;
    std::printf("%9lld messages in the window (VTRExplorer offscreen, every tree, \"%s\", recent "
                "threads open; %d runs, each from the click until the window is idle):\n",
                (long long)n, qPrintable(choices.format), windowRuns());

    struct Case {
        const char* name;
        const char* key;
        int days;
    };
    const Case cases[] = {{"newest 30 days", "recent", recentViewDays(db)},
                          {"whole archive", "whole", WholeArchiveDays}};
    // Opening "По цепочке" of a tree just built, as the user does.
    std::vector<double> opening;
    auto openThreads = [&] {
        ArchiveTreeModel* model = w.window().treeModel();
        const QModelIndex thread = model->indexOf(model->find(NodeKey::Thread));
        const qint64 start = w.now();
        w.window().treeView()->expand(thread);
        opening.push_back((w.waitIdle() - start) / 1e9);
    };
    for (const Case& c : cases) {
        const TreeSql q = treeSql(db, c.days);
        std::vector<double> plain, opened;
        int paints = 0;
        choices.days = c.days;
        for (int i = 0; i < windowRuns(); ++i) {
            plain.push_back(plainReadSeconds(db, q, rows));
            opened.push_back(w.openArchive(choices));
            paints = std::max(paints, w.progressPaints());
            if (c.days == WholeArchiveDays)
                openThreads();
        }
        const double a = bench::Median(plain), b = bench::Median(opened);
        std::printf("   %s (%lld rows): open dialog's OK to the usable tree %s; plain %sread "
                    "%s\n",
                    c.name, (long long)rows, qPrintable(timings(opened)),
                    q.throughNumbers     ? "(the days' span of numbers) "
                    : q.throughDateIndex ? "indexed "
                                         : "",
                    qPrintable(timings(plain)));
        if (q.throughNumbers) {
            // The same rows through the date index and a sort, for comparison.
            TreeSql byIndex = q;
            byIndex.sql = byIndex.sql.substr(0, byIndex.sql.find(" AND \"Код\" BETWEEN")) +
                          " ORDER BY +\"Код\"";
            std::vector<double> indexed;
            for (int i = 0; i < windowRuns(); ++i)
                indexed.push_back(plainReadSeconds(db, byIndex, rows));
            std::printf("     the same rows through the date index and a sort: %s (the window "
                        "%.2f times it)\n",
                        qPrintable(timings(indexed)), b / bench::Median(indexed));
        }
        std::printf("     ratio %.2f (of the minimums %.2f)   target <= %.1f: %s   progress "
                    "painted at most %d times   %s\n",
                    b / a, bench::Minimum(opened) / bench::Minimum(plain), TimeTarget,
                    bench::Verdict(b / a <= TimeTarget), paints,
                    qPrintable(w.window().statusText()));
        figures.push_back({QStringLiteral("%1-plain").arg(QLatin1String(c.key)), a});
        figures.push_back({QStringLiteral("%1-window").arg(QLatin1String(c.key)), b});
    }

    std::printf("   opening \"По цепочке\" after each build of the whole archive: %s   target <= "
                "%.1f s at %lld messages%s%s\n",
                qPrintable(timings(opening)), OpenTarget, (long long)OpenTargetMessages,
                n == OpenTargetMessages ? ": " : " (here: growing no faster than the rows)",
                n == OpenTargetMessages ? bench::Verdict(bench::Median(opening) <= OpenTarget)
                                        : "");
    figures.push_back({QStringLiteral("thread-open"), bench::Median(opening)});

    // "Обновить" of the whole archive, again and again, with the memory after each.
    std::vector<double> refresh;
    std::vector<qint64> rss;
    for (int i = 0; i < Refreshes; ++i) {
        refresh.push_back(w.refresh());
        rss.push_back(bench::ResidentBytes());
    }
    const TreeSql whole = treeSql(db, WholeArchiveDays);
    std::vector<double> plain;
    for (int i = 0; i < windowRuns(); ++i)
        plain.push_back(plainReadSeconds(db, whole, rows));
    const double a = bench::Median(plain), b = bench::Median(refresh);
    QStringList megabytes;
    for (qint64 r : rss)
        megabytes << QString::number(r / 1e6, 'f', 0);
    const double growth = 100.0 * double(rss.back() - rss[1]) / double(rss[1]);
    std::printf("   \"Обновить\" %d times, whole archive: %s; plain read %s\n", Refreshes,
                qPrintable(timings(refresh)), qPrintable(timings(plain)));
    std::printf("     ratio %.2f   target <= %.1f: %s\n", b / a, TimeTarget,
                bench::Verdict(b / a <= TimeTarget));
    std::printf("     memory after each (MB): %s\n", qPrintable(megabytes.join(QLatin1Char(' '))));
    std::printf("     after %d: %+.1f %% of the second build's   target within 5 %%: %s\n",
                Refreshes, growth, bench::Verdict(std::abs(growth) <= 5.0));
    figures.push_back({QStringLiteral("refresh-window"), b});
    figures.push_back({QStringLiteral("refresh-plain"), a});
    figures.push_back({QStringLiteral("memory"), double(rss.back())});
    writeFigures(figuresFile, figures);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the program does.
    ReserveArchivePageCache();
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args[0] == QLatin1String("--one"))
        return runOne(args[1].toLongLong());
    if (args.size() >= 2 && args[0] == QLatin1String("--window"))
        return runWindow(args[1].toLongLong(), args.value(2));
    if (args.size() == 1 && args[0] == QLatin1String("--labels"))
        return runLabels();
    // The check runs in a process of its own, so that its clock and locale stay there.
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(app.applicationFilePath(), {QStringLiteral("--labels")});
        child.waitForFinished(-1);
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            return 1;
    }
    std::printf("Warm runs; times are medians of %d (BuildTree of the whole archive: of %d).\n",
                Runs, WholeBuilds);
    std::fflush(stdout);
    // "--window-only" may stand before or after the sizes.
    const bool windowOnly = args.removeAll(QStringLiteral("--window-only")) > 0;
    if (args.isEmpty())
        args = {QStringLiteral("100000"), QStringLiteral("1000000")};
    auto run = [&](const QStringList& childArgs) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(app.applicationFilePath(), childArgs);
        child.waitForFinished(-1);
        return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : 1;
    };
    if (!windowOnly)
        for (const QString& n : args)
            if (const int rc = run({QStringLiteral("--one"), n}))
                return rc;
    // The window, one process per size; then how each figure grew from the first size.
    QTemporaryDir figuresDir;
    std::vector<QHash<QString, double>> figures;
    for (const QString& n : args) {
        const QString file = figuresDir.filePath(n);
        if (const int rc = run({QStringLiteral("--window"), n, file}))
            return rc;
        QHash<QString, double>& f = figures.emplace_back();
        QFile in(file);
        if (in.open(QIODevice::ReadOnly))
            for (const QByteArray& line : in.readAll().split('\n'))
                if (const QList<QByteArray> parts = line.split(' '); parts.size() == 2)
                    f.insert(QString::fromUtf8(parts[0]), parts[1].toDouble());
    }
    static const char* const Grown[] = {"recent-plain",   "recent-window", "whole-plain",
                                        "whole-window",   "thread-open",   "refresh-plain",
                                        "refresh-window", "memory"};
    for (size_t i = 1; i < figures.size(); ++i) {
        const double rowsGrew = args[int(i)].toDouble() / args[0].toDouble();
        std::printf("From %s to %s messages (%.2f times the rows), each figure grew:\n",
                    qPrintable(args[0]), qPrintable(args[int(i)]), rowsGrew);
        for (const char* name : Grown) {
            const QString key = QString::fromLatin1(name);
            const double from = figures[0].value(key), to = figures[i].value(key);
            if (from > 0)
                std::printf("   %-15s %.2f times%s\n", name, to / from,
                            QByteArray(name).endsWith("-window") || key == u"thread-open"
                                ? (to / from <= rowsGrew * 1.1 ? "  (no faster than the rows)"
                                                               : "  (FASTER than the rows)")
                                : "");
        }
    }
    return 0;
}
