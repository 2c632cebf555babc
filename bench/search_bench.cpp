// Archive search benchmark: on generated archives, Archive::search against the
// plainest scan finding the same rows: SQLite's own LIKE over a copy of "Тема" and
// "Текст" folded once (the fold the search uses), with the search text folded the
// same way, so that its ASCII-only case folding has nothing left to fold. Both
// must find the same number of rows; a difference is printed loudly.
// For each text it prints the index look-up (choosing the trigrams and reading the
// row numbers the index names), the whole search, and the cost per hit beyond the
// look-up, beside what reading the candidates' rows alone costs (a bare statement
// that seeks them and reads nothing). Then the same texts in the real main window
// (offscreen, opened on the last 30 days through its open-archive dialog): the
// "Поиск" button clicked, the input box answered, timed until the window is idle,
// as median and minimum of at least 5 runs beside the index look-up and the target.
//   quellary-bench-search [N ...]      (default 100000 1000000)
// Archives are generated once into $QUELLARY_BENCH_DIR (default /tmp/quellary-bench)
// as search-N.mdb, their folded copies beside them as search-N-folded.db.
// BENCH_RUNS sets how many times each query runs (default 3); times are medians of
// warm runs (the files are read once before anything is measured).

#include "archive/archive.h"
#include "archive/searchindex.h"
#include "archive/unicodecase.h"
#include "generator/archivegen.h"
#include "text/casefold.h"
#include "window/vtrexplorer.h"
#include "windowbench.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <SQLiteCpp/SQLiteCpp.h>
#include <algorithm>
#include <cstdio>
#include <sqlite3.h>
#include <string>
#include <vector>

using namespace quellary;

namespace {

// At 1,000,000 messages, a word in 2 % of the messages is found within 0.1 s
// and one in 20 % within 0.5 s, in the window from the click until it is idle
// (the targets are in the table of texts below).
constexpr qint64 TargetMessages = 1000000;
// What a hit may cost beyond the index look-up, in microseconds.
constexpr double PerHitTarget = 2.0;

const char* verdict(bool met) {
    return met ? "met" : "NOT met";
}

// Reads the whole file once, so that the first measured query finds it cached.
void warmPageCache(const QString& path) {
    for (const QString& file : {path, path + QStringLiteral("-wal")}) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        while (!f.read(1 << 20).isEmpty()) {
        }
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// UTF-8 text with every character folded as the search folds it; a malformed
// byte stays as it is.
std::string folded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    auto p = reinterpret_cast<const unsigned char*>(text.data());
    const auto end = p + text.size();
    while (p < end) {
        const unsigned char* const from = p;
        const char32_t c = DecodeUtf8(p, end);
        if (c > 0x10FFFF)
            out += char(*from);
        else
            appendUtf8(out, FoldCase(c));
    }
    return out;
}

void foldFunction(sqlite3_context* context, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const std::string f = folded({text, std::size_t(sqlite3_value_bytes(argv[0]))});
    sqlite3_result_text(context, f.data(), int(f.size()), SQLITE_TRANSIENT);
}

// Whether the copy holds as many rows up to the same last number as the archive
// (it is made anew for an archive generated anew).
bool copyFits(const QString& archive, const QString& copy) {
    try {
        SQLite::Database a(archive.toStdString(), SQLite::OPEN_READONLY);
        SQLite::Database c(copy.toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement s(a, "SELECT count(*), max(\"Код\") FROM \"База\"");
        SQLite::Statement t(c, "SELECT count(*), max(k) FROM f");
        return s.executeStep() && t.executeStep() &&
               s.getColumn(0).getInt64() == t.getColumn(0).getInt64() &&
               s.getColumn(1).getInt64() == t.getColumn(1).getInt64();
    } catch (const std::exception&) {
        return false;
    }
}

// The folded copy of the archive's searched columns, made once beside it.
QString foldedCopy(const QString& archive) {
    QString path = archive;
    path.replace(QStringLiteral(".mdb"), QStringLiteral("-folded.db"));
    if (QFileInfo::exists(path) && copyFits(archive, path))
        return path;
    QFile::remove(path);
    std::fprintf(stderr, "folding the texts into %s ...\n", qPrintable(path));
    const QString part = path + QStringLiteral(".part");
    QFile::remove(part);
    {
        SQLite::Database db(part.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        sqlite3_create_function(db.getHandle(), "fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                nullptr, foldFunction, nullptr, nullptr);
        db.exec("PRAGMA journal_mode=OFF");
        db.exec("PRAGMA synchronous=OFF");
        SQLite::Statement attach(db, "ATTACH DATABASE ?1 AS a");
        attach.bind(1, archive.toStdString());
        attach.exec();
        db.exec("CREATE TABLE f (k INTEGER PRIMARY KEY, t TEXT, x TEXT)");
        db.exec("INSERT INTO f SELECT \"Код\", fold(\"Тема\"), fold(\"Текст\") FROM a.\"База\" "
                "ORDER BY \"Код\"");
    }
    QFile::rename(part, path);
    return path;
}

qint64 indexBytes(SQLite::Database& db, qint64& total) {
    SQLite::Statement s(db, "SELECT name, sum(pgsize) FROM dbstat GROUP BY name");
    qint64 index = 0;
    total = 0;
    while (s.executeStep()) {
        const qint64 bytes = s.getColumn(1).getInt64();
        total += bytes;
        if (QString::fromStdString(s.getColumn(0).getString())
                .startsWith(QStringLiteral("БазаПоиск")))
            index += bytes;
    }
    return index;
}

void printPlan(SQLite::Database& db) {
    SQLite::Statement s(db, std::string("EXPLAIN QUERY PLAN ") + IndexedSearchSql);
    s.bind(1, "x");
    s.bind(2, "\"xyz\"");
    std::printf("  plan of the indexed search:\n");
    while (s.executeStep())
        std::printf("    %s\n", s.getColumn(3).getString().c_str());
}

// The same texts at every size, so that growth between sizes shows. The words'
// shares were found once in the 100000-message archive: every word of five letters
// or more was counted in the messages whose folded "Тема" or "Текст" hold it
// anywhere (as the search matches), and those nearest 1 %, 2 % and 20 % were taken.
// They are typed in upper case, so letter case is ignored on the way.
struct Case {
    const char* what;
    const char* text;
    double target = 0; // seconds in the window at TargetMessages; 0: none
};
const Case Cases[] = {
    {"rare word, 1 %", "ЖИГОБЫЕТ"},
    {"word, 2 %", "ЖИЩЕОСТЬ", 0.1},
    {"common word, 20 %", "ПРИБЫЛЬ", 0.5},
    {"2 letters", "ка"},
    {"'%' inside", "при%вет"},
    {"'_' inside", "к_т"},
};

// The index look-up of a search on `db`: choosing the trigrams and reading the
// row numbers the index names and those it cannot cover. Nothing for a text the
// index cannot serve (the search reads every row).
double lookupSeconds(SQLite::Database& db, const std::string& text, qint64& candidates) {
    QElapsedTimer t;
    t.start();
    const std::string match = SearchIndexMatch(db, text);
    candidates = 0;
    if (match.empty())
        return 0;
    SQLite::Statement s(db, "SELECT rowid FROM \"БазаПоиск\" WHERE \"БазаПоиск\" MATCH ?1 "
                            "UNION ALL SELECT \"Код\" FROM \"БазаПоискНуль\"");
    s.bind(1, match);
    while (s.executeStep())
        ++candidates;
    return t.nsecsElapsed() / 1e9;
}

// The same look-up followed by a seek to every candidate's row in "База", reading
// nothing of it (every row for a text the index cannot serve).
double rowsSeconds(SQLite::Database& db, const std::string& text) {
    QElapsedTimer t;
    t.start();
    const std::string match = SearchIndexMatch(db, text);
    SQLite::Statement s(db, match.empty()
                                ? "SELECT \"Код\" FROM \"База\" ORDER BY \"Код\""
                                : "SELECT \"Код\" FROM \"База\" WHERE \"Код\" IN (SELECT rowid "
                                  "FROM \"БазаПоиск\" WHERE \"БазаПоиск\" MATCH ?1 UNION ALL "
                                  "SELECT \"Код\" FROM \"БазаПоискНуль\") ORDER BY \"Код\"");
    if (!match.empty())
        s.bind(1, match);
    qint64 sum = 0;
    while (s.executeStep())
        sum += s.getColumn(0).getInt64();
    return t.nsecsElapsed() / 1e9 + (sum == -42 ? 1 : 0);
}

struct Figures {
    double lookup = 0, search = 0, rows = 0;
    qint64 candidates = 0;
    std::size_t hits = 0;
};

int runOne(qint64 n, int runs, int windowRuns) {
    const QString path = CachedBenchArchive(QStringLiteral("search"), n);
    const QString copy = foldedCopy(path);
    warmPageCache(path);
    warmPageCache(copy);
    auto archive = Archive::open(path);
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
    // SQLite's own LIKE: no function of ours is registered on this connection.
    SQLite::Database plain(copy.toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement scan(plain, "SELECT k FROM f WHERE t LIKE '%' || ?1 || '%' "
                                  "OR x LIKE '%' || ?1 || '%' ORDER BY k");
    const auto plainScan = [&](const std::string& foldedText) {
        scan.reset();
        scan.bind(1, foldedText);
        qint64 rows = 0, sum = 0;
        while (scan.executeStep()) {
            sum += scan.getColumn(0).getInt64();
            ++rows;
        }
        return rows + (sum == -42 ? 1 : 0);
    };
    const bool atTarget = n >= TargetMessages;
    const auto perHit = [](double seconds, std::size_t hits) {
        return hits ? seconds * 1e6 / double(hits) : 0.0;
    };

    std::printf("%9lld messages (%s index), times are medians of %d warm runs:\n", (long long)n,
                archive->hasSearchIndex() ? "with" : "without", runs);
    bool allSame = true;
    std::vector<Figures> figures;
    for (const Case& c : Cases) {
        const QString text = QString::fromUtf8(c.text);
        const std::string utf8Text = c.text, foldedText = folded(c.text);
        std::vector<double> lookupTimes, searchTimes, rowsTimes, scanTimes;
        Figures f;
        qint64 scanned = 0;
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer t;
            t.start();
            f.hits = archive->search(text).size();
            searchTimes.push_back(t.nsecsElapsed() / 1e9);
            lookupTimes.push_back(lookupSeconds(db, utf8Text, f.candidates));
            rowsTimes.push_back(rowsSeconds(db, utf8Text));
            t.restart();
            scanned = plainScan(foldedText);
            scanTimes.push_back(t.nsecsElapsed() / 1e9);
        }
        f.lookup = median(lookupTimes);
        f.search = median(searchTimes);
        f.rows = median(rowsTimes);
        figures.push_back(f);
        const double b = median(scanTimes);
        const bool indexed = !SearchIndexTrigrams(utf8Text).empty() && archive->hasSearchIndex();
        const double beyond = perHit(f.search - f.lookup, f.hits);
        std::printf("  %-18s %-9s %7zu hits (%5.2f %%), ", c.what,
                    qPrintable(QStringLiteral("%1").arg(text, -9)), f.hits,
                    100.0 * double(f.hits) / double(n));
        if (indexed)
            std::printf("index: %lld candidates\n", (long long)f.candidates);
        else
            std::printf("every row read\n");
        std::printf("      look-up %7.4f s  search %7.4f s  beyond the look-up %5.2f us/hit "
                    "(target <= %.0f us: %s); seeking the candidates' rows alone %5.2f us/hit\n",
                    f.lookup, f.search, beyond, PerHitTarget, verdict(beyond <= PerHitTarget),
                    perHit(f.rows - f.lookup, f.hits));
        std::printf("      plain LIKE scan %7.4f s  ratio %6.3f  plain %7lld\n", b, f.search / b,
                    (long long)scanned);
        if (qint64(f.hits) != scanned) {
            allSame = false;
            std::printf("  !!! MISMATCH: the search found %zu rows, the plain scan %lld\n", f.hits,
                        (long long)scanned);
        }
    }

    // The window: its own connection, as the program has it, opened through the
    // open-archive dialog on the last 30 days; each search is the "Поиск"
    // button clicked, timed until the window is idle, after a search that
    // finds nothing has emptied the results (untimed).
    archive.reset();
    bench::WindowBench window;
    bench::OpenChoices open;
    open.archive = path;
    if (window.openArchive(open) < 0) {
        std::printf("  !!! the window did not open the archive\n");
        return 2;
    }
    std::printf("  in the window (the \"Поиск\" button, from the click until the window is "
                "idle; median and minimum of %d runs; baseline: the index look-up):\n",
                windowRuns);
    const QString status = QStringLiteral("Найдено %1 записей. Они доступны в разделе "
                                          "'Результаты поиска'");
    for (std::size_t i = 0; i < std::size(Cases); ++i) {
        const Case& c = Cases[i];
        const Figures& f = figures[i];
        std::vector<double> times;
        bool counted = true;
        for (int r = 0; r < windowRuns; ++r) {
            window.prompter().inputAnswer = QStringLiteral("нет такого текста");
            window.clickToolbar(QStringLiteral("Поиск"));
            window.prompter().inputAnswer = QString::fromUtf8(c.text);
            times.push_back(window.clickToolbar(QStringLiteral("Поиск")));
            counted = counted && window.window().statusText() == status.arg(f.hits);
        }
        const double med = bench::Median(times);
        std::printf("  %-18s %-9s median %7.4f s  min %7.4f s  look-up %7.4f s  ratio %6.2f",
                    c.what, qPrintable(QStringLiteral("%1").arg(QString::fromUtf8(c.text), -9)),
                    med, bench::Minimum(times), f.lookup, f.lookup > 0 ? med / f.lookup : 0.0);
        if (c.target > 0) {
            std::printf("  target <= %.1f s at %lld messages", c.target, (long long)TargetMessages);
            if (atTarget)
                std::printf(": %s", bench::Verdict(med <= c.target));
        }
        std::printf("\n");
        if (!counted) {
            allSame = false;
            std::printf("  !!! MISMATCH: the window did not report %zu hits\n", f.hits);
        }
    }

    try {
        qint64 total = 0;
        const qint64 index = indexBytes(db, total);
        std::printf(
            "  index %.1f MB of %.1f MB: %.1f%% of the archive, %.1f%% on top of the rest\n",
            index / 1e6, total / 1e6, 100.0 * index / total, 100.0 * index / (total - index));
    } catch (const std::exception& e) {
        std::printf("  index size unknown (%s)\n", e.what());
    }
    printPlan(db);
    return allSame ? 0 : 2;
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The window's settings go to the test locations, not the user's.
    QStandardPaths::setTestModeEnabled(true);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        args = {QStringLiteral("100000"), QStringLiteral("1000000")};
    const int runs = qEnvironmentVariableIsSet("BENCH_RUNS")
                         ? std::max(1, qEnvironmentVariableIntValue("BENCH_RUNS"))
                         : 3;
    int rc = 0;
    for (const QString& n : args)
        rc = std::max(rc, runOne(n.toLongLong(), runs, std::max(runs, 5)));
    return rc;
}
