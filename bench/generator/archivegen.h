#pragma once
// A seeded generator of large message archives for benchmarks and demonstrations:
// forum-like threads (chains, fans, broken threads), a few thousand authors with
// Zipf-like activity, dates spread over years and Russian/Latin texts. A seed gives
// the same records on every machine and library: the engine is std::mt19937_64 and
// every distribution is computed here.

#include "archive/record.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <vector>

namespace quellary {

struct GeneratorOptions {
    qint64 messages = 10000;
    quint64 seed = 1;
    // The date of the last message, read as a wall-clock time; the first message is
    // `years` years earlier. Dates are laid out on the clock face, so their text does
    // not depend on the machine's time zone (but for times that the local clock skips
    // when it is put forward: those move past the gap).
    QDateTime newest = QDateTime::currentDateTime();
    int years = 4;
    // The first message number; the others ascend from it with gaps, up to 9999999.
    qint32 firstNumber = 1000;
    // How many records each call of the sink receives.
    int batchSize = 10000;
};

// Throws std::invalid_argument describing the first option that cannot be met.
void CheckGeneratorOptions(const GeneratorOptions& options);

// Generates the records in ascending "Код" and hands them to `sink` in batches of
// `batchSize` (the last one may be shorter). The sink may move the records out.
void GenerateRecords(const GeneratorOptions& options,
                     const std::function<void(std::vector<MessageRecord>& batch)>& sink);

// Creates the archive `path` (an ArchiveError when it exists) and fills it, one
// transaction per batch; `progress` gets the number of records written so far.
// The benchmarks' archive of `messages` generated messages (seed 1), made once
// and kept in $QUELLARY_BENCH_DIR (default /tmp/quellary-bench) as NAME-N.mdb.
QString CachedBenchArchive(const QString& name, qint64 messages);

void GenerateArchive(const QString& path, const GeneratorOptions& options,
                     std::function<void(qint64 done)> progress = {});

} // namespace quellary
