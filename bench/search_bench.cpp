// Archive search benchmark: on generated archives, Archive::search against a bare
// case-sensitive scan of the same columns with instr(), measured in the same run.
//   quellary-bench-search [N ...]      (default 100000 1000000)
// Archives are generated once into $QUELLARY_BENCH_DIR (default /tmp/quellary-bench)
// as search-N.mdb; BENCH_RUNS sets how many times each query runs (default 5).

#include "archive/archive.h"
#include "archive/searchindex.h"
#include "generator/archivegen.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <SQLiteCpp/SQLiteCpp.h>
#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

using namespace quellary;

namespace {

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

// A lower-case word of five Cyrillic letters from the middle of the archive,
// one that occurs in a few hundredths of the messages at most.
QString pickWord(SQLite::Database& db, qint64 messages) {
    SQLite::Statement s(db, "SELECT \"Текст\" FROM \"База\" ORDER BY \"Код\" LIMIT 200 OFFSET ?1");
    s.bind(1, static_cast<int64_t>(messages / 2));
    std::map<QString, int> seen;
    static const QRegularExpression word(QStringLiteral("(?<!\\w)[а-я]{5}(?!\\w)"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    while (s.executeStep()) {
        const QString text = QString::fromStdString(s.getColumn(0).getString());
        auto it = word.globalMatch(text);
        while (it.hasNext())
            ++seen[it.next().captured()];
    }
    // Seen once in two hundred messages: neither one of the common words nor unique.
    for (const auto& [w, count] : seen)
        if (count == 1)
            return w;
    return seen.empty() ? QStringLiteral("рынок") : seen.begin()->first;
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
    std::printf("           plan of the indexed search:\n");
    while (s.executeStep())
        std::printf("             %s\n", s.getColumn(3).getString().c_str());
}

int runOne(qint64 n, int runs) {
    const QString path = CachedBenchArchive(QStringLiteral("search"), n);
    warmPageCache(path);
    auto archive = Archive::open(path);
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement bare(db, "SELECT \"Код\" FROM \"База\" WHERE instr(\"Текст\", ?1) > 0 "
                               "OR instr(\"Тема\", ?1) > 0");

    const QString word = pickWord(db, n);
    struct Case {
        const char* what;
        QString text;
    };
    const Case cases[] = {
        {"5-letter word, other case", word.toUpper()},
        {"common word, other case", QStringLiteral("РыНоК")},
        {"2 letters", QStringLiteral("ка")},
        {"2 letters, rare", QStringLiteral("щю")},
        {"'%' inside, short pieces", QStringLiteral("ры%ок")},
        {"'%' inside, long pieces", QStringLiteral("при%вет")},
        {"'_' inside, short pieces", QStringLiteral("к_т")},
    };

    const auto scan = [&](const QString& text) {
        bare.reset();
        bare.bind(1, text.toStdString());
        qint64 rows = 0;
        while (bare.executeStep())
            ++rows;
        return rows;
    };
    scan(QStringLiteral("щю")); // reads every row once more

    std::printf("%9lld messages (%s index):\n", (long long)n,
                archive->hasSearchIndex() ? "with" : "without");
    for (const Case& c : cases) {
        std::vector<double> searchTimes, scanTimes;
        std::size_t hits = 0;
        qint64 scanned = 0;
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer t;
            t.start();
            hits = archive->search(c.text).size();
            searchTimes.push_back(t.nsecsElapsed() / 1e9);
            t.restart();
            scanned = scan(c.text);
            scanTimes.push_back(t.nsecsElapsed() / 1e9);
        }
        const double a = median(searchTimes), b = median(scanTimes);
        std::printf("  %-26s %s search %7.4f s  instr scan %6.3f s  ratio %5.3f  "
                    "%7zu hits (instr %lld)  %s\n",
                    c.what, qPrintable(QStringLiteral("%1").arg(c.text, -8)), a, b, a / b, hits,
                    (long long)scanned,
                    SearchIndexQuery(c.text.toStdString()).empty() ? "scan" : "index");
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
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        args = {QStringLiteral("100000"), QStringLiteral("1000000")};
    const int runs = std::max(1, qEnvironmentVariableIntValue("BENCH_RUNS"));
    for (const QString& n : args)
        if (int rc = runOne(n.toLongLong(), qEnvironmentVariableIsSet("BENCH_RUNS") ? runs : 5))
            return rc;
    return 0;
}
