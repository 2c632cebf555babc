// The archive export for other tools: 1,000,000 messages to JSON Lines and to
// mbox, each beside the plainest program doing the same reading and writing:
// a sqlite3_step loop over the same rows and columns (texts as their stored
// bytes, integers as integers), writing them in the same 1 MiB pieces and
// then as many bytes more as make the export's size, so both read and write
// the same amounts. Medians of five alternating runs; the target is a ratio
// of at most 1.5. The export syncs its file to disk before giving it its
// name, which the plain read does not: the time from the last message to the
// end (the last piece written, the sync and the rename) is shown beside. The
// export's peak memory is its resident size's growth while it runs (sampled
// every 4096 messages), which must not depend on the archive's size.
//
// quellary-bench-export [DIR] [MESSAGES]: the archive is generated once into
// DIR (default /work/wt/export20-data) and kept there.

#include "archive/archive.h"
#include "export/archiveexport.h"
#include "generator/archivegen.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <sqlite3.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace quellary;

namespace {

qint64 residentBytes() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return qint64(resident) * sysconf(_SC_PAGESIZE);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The plain read: every column of every row in "Код" order, its bytes
// written, then padding up to `size` bytes. Seconds.
double plainRead(const QString& archive, const QString& out, qint64 size) {
    QElapsedTimer t;
    t.start();
    sqlite3* db = nullptr;
    sqlite3_open_v2(archive.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM \"База\" ORDER BY \"Код\"", -1, &s, nullptr);
    std::FILE* f = std::fopen(out.toLocal8Bit().constData(), "wb");
    std::string buffer;
    qint64 written = 0;
    const int columns = sqlite3_column_count(s);
    while (sqlite3_step(s) == SQLITE_ROW) {
        for (int i = 0; i < columns; ++i) {
            // An integer as the export takes it, not turned into text by the
            // engine; its eight bytes are written.
            if (sqlite3_column_type(s, i) == SQLITE_INTEGER) {
                const sqlite3_int64 n = sqlite3_column_int64(s, i);
                buffer.append(reinterpret_cast<const char*>(&n), sizeof n);
            } else if (const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i))) {
                buffer.append(p, size_t(sqlite3_column_bytes(s, i)));
            }
            buffer += '\t';
        }
        buffer += '\n';
        if (buffer.size() >= (1u << 20)) {
            written += qint64(std::fwrite(buffer.data(), 1, buffer.size(), f));
            buffer.clear();
        }
    }
    while (written + qint64(buffer.size()) < size) {
        buffer.append(size_t(std::min<qint64>(size - written - qint64(buffer.size()), 1 << 20)),
                      ' ');
        written += qint64(std::fwrite(buffer.data(), 1, buffer.size(), f));
        buffer.clear();
    }
    std::fwrite(buffer.data(), 1, buffer.size(), f);
    std::fclose(f);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return double(t.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString dir =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/work/wt/export20-data");
    const qint64 messages = argc > 2 ? QString::fromLatin1(argv[2]).toLongLong() : 1000000;
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/vtr-export-%1.mdb").arg(messages);
    if (!QFileInfo::exists(path)) {
        std::printf("generating %lld messages into %s...\n", static_cast<long long>(messages),
                    path.toLocal8Bit().constData());
        std::fflush(stdout);
        GeneratorOptions options;
        options.messages = messages;
        options.newest = QDateTime(QDate(2024, 6, 1), QTime(12, 0));
        GenerateArchive(path, options);
    }
    Archive::Options readOnly;
    readOnly.readOnly = true;
    auto archive = Archive::open(path, readOnly);
    std::printf("archive: %lld messages, %.0f MB\n", static_cast<long long>(archive->count()),
                double(QFileInfo(path).size()) / 1e6);
    // One reading first, so that every run finds the file in the page cache.
    plainRead(path, dir + QStringLiteral("/warm.out"), 0);

    const qint64 total = archive->count();
    bool allMet = true;
    for (const ExportFormat format : {ExportFormat::JsonLines, ExportFormat::Mbox}) {
        const QString out = dir + QStringLiteral("/out") + ExportFormatSuffix(format);
        const QString plainOut = dir + QStringLiteral("/plain.out");
        std::vector<double> exports, plains, commits;
        qint64 peakGrowth = 0, size = 0;
        for (int run = 0; run < 5; ++run) {
            ArchiveExportRequest request;
            request.format = format;
            request.output = out;
            request.forumKey = QStringLiteral("vtr");
            const qint64 before = residentBytes();
            qint64 peak = before;
            QElapsedTimer t;
            t.start();
            qint64 lastMessage = 0; // when the last message was written
            const ArchiveExportResult r =
                ExportArchive(*archive, request, [&](qint64 written, double) {
                    if (written % 4096 == 0)
                        peak = std::max(peak, residentBytes());
                    if (written == total)
                        lastMessage = t.nsecsElapsed();
                    return true;
                });
            const qint64 elapsed = t.nsecsElapsed();
            exports.push_back(double(elapsed) / 1e9);
            commits.push_back(double(elapsed - lastMessage) / 1e9);
            if (r.status != ArchiveExportResult::Status::Done) {
                std::printf("export failed: %s\n", r.error.toLocal8Bit().constData());
                return 1;
            }
            peakGrowth = std::max(peakGrowth, peak - before);
            size = QFileInfo(out).size();
            plains.push_back(plainRead(path, plainOut, size));
        }
        const double ratio = median(exports) / median(plains);
        const bool met = ratio <= 1.5;
        allMet = allMet && met;
        std::printf(
            "%-6s %lld messages, %.0f MB: export %.3f s (from the last message on, "
            "the sync to disk and rename: %.3f s), plain read %.3f s, ratio %.3f (target <= 1.5: "
            "%s); memory growth while exporting %.1f MB\n",
            ExportFormatName(format).toLocal8Bit().constData(), static_cast<long long>(total),
            double(size) / 1e6, median(exports), median(commits), median(plains), ratio,
            met ? "met" : "NOT met", double(peakGrowth) / 1e6);
        QFile::remove(out);
        QFile::remove(plainOut);
    }
    QFile::remove(dir + QStringLiteral("/warm.out"));
    std::printf("peak resident size of the process: %.1f MB\n", double(residentBytes()) / 1e6);
    return allMet ? 0 : 1;
}
