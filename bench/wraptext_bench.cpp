// Export line wrapping benchmark: WrapText on a text of N and of 2N characters
// with a CR LF every four characters, against a plain copy of the same text
// that writes each CR LF as one CR, measured in the same run.
//   quellary-bench-wraptext [N] [Google Benchmark flags]      (default N 1000000)
// Prints the median times, then the growth 2N/N of WrapText and its ratio to the
// copy, each beside its target and whether it is met.

#include "export/xmlexport.h"

#include <QString>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

using namespace quellary;

namespace {

constexpr int Width = 80; // the export's default "LINESIZE"

// "ab" CR LF over and over, cut to `size` characters.
QString brokenText(qsizetype size) {
    QString text;
    text.reserve(size);
    while (text.size() + 4 <= size)
        text += QStringLiteral("ab\r\n");
    text += QStringLiteral("ab\r\n").left(size - text.size());
    return text;
}

// The plainest program doing comparable work: one pass, one output string of
// about the same size, each CR LF written as one CR.
QString copyFoldingCrLf(const QString& text) {
    QString out(text.size(), Qt::Uninitialized);
    QChar* dst = out.data();
    const QChar* src = text.constData();
    const qsizetype n = text.size();
    qsizetype w = 0;
    for (qsizetype i = 0; i < n; ++i) {
        dst[w++] = src[i];
        if (src[i] == u'\r' && i + 1 < n && src[i + 1] == u'\n')
            ++i;
    }
    out.truncate(w);
    return out;
}

// Keeps the median real time of each benchmark while printing as usual.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that the output can be kept in a file.
    MedianReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                medians[r.run_name.function_name] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians; // in the benchmarks' time unit
};

void verdict(const char* what, double ratio, const char* target, bool met) {
    std::printf("%-44s %6.2fx   target %-14s %s\n", what, ratio, target, met ? "met" : "NOT met");
}

} // namespace

int main(int argc, char** argv) {
    // A leading number is N; the rest goes to Google Benchmark.
    std::vector<char*> args(argv, argv + argc);
    qsizetype n = 1'000'000;
    if (args.size() > 1 && args[1][0] != '-') {
        n = std::max(1LL, std::atoll(args[1]));
        args.erase(args.begin() + 1);
    }
    const QString small = brokenText(n);
    const QString large = brokenText(2 * n);

    const auto wrap = [](const QString& text) {
        return [t = &text](benchmark::State& state) {
            for (auto _ : state)
                benchmark::DoNotOptimize(WrapText(*t, Width));
        };
    };
    const auto copy = [](const QString& text) {
        return [t = &text](benchmark::State& state) {
            for (auto _ : state)
                benchmark::DoNotOptimize(copyFoldingCrLf(*t));
        };
    };
    const struct {
        const char* name;
        std::function<void(benchmark::State&)> fn;
    } cases[] = {
        {"WrapText/N", wrap(small)},
        {"WrapText/2N", wrap(large)},
        {"Copy/N", copy(small)},
        {"Copy/2N", copy(large)},
    };
    for (const auto& c : cases)
        benchmark::RegisterBenchmark(c.name, c.fn)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);

    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& m = reporter.medians;
    if (m.size() != 4)
        return 0; // a --benchmark_filter ran only some of them
    std::printf("\nN = %lld characters, a CR LF every 4, width %d:\n", (long long)n, Width);
    const double growth = m.at("WrapText/2N") / m.at("WrapText/N");
    verdict("WrapText time 2N / N", growth, "<= 2.5x", growth <= 2.5);
    const double overCopy = m.at("WrapText/2N") / m.at("Copy/2N");
    verdict("WrapText / copy folding CR LF, at 2N", overCopy, "<= 10x", overCopy <= 10.0);
    std::printf("%-44s %6.2fx   (for reference)\n", "copy time 2N / N",
                m.at("Copy/2N") / m.at("Copy/N"));
    return 0;
}
