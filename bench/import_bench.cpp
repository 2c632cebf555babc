// Importing one large page: each forum's importer on a message page of 1, 4 and
// 16 MiB whose text is a pathological run (CR LF over and over, "&amp;" over and
// over, the line-break and paragraph tags over and over) or plain text. The pages
// are the forum simulator's layouts with the run as the message text; the
// importers are called through their public functions with a sink that keeps
// nothing.
//   quellary-bench-import [Google Benchmark flags]
// Prints the median time of each page, the growth 16 MiB / 4 MiB against its
// target (<= 5x: linear, with room for the caches) and the worst time of one
// 16 MiB page against 0.5 s (the window's thread never stalls longer on one page).

#include "download/builtin/kmbimport.h"
#include "download/builtin/vtrimport.h"
#include "download/configured/importmsg.h"
#include "download/forumregistry.h"
#include "forumsim/forumpages.h"
#include "text/codepage.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

using namespace quellary;
using namespace quellary::forumsim;

namespace {

constexpr qsizetype MiB = 1024 * 1024;
const QString Placeholder = QStringLiteral("QQTEXTQQ");

// Takes every call and keeps nothing.
class NullSink : public DownloadSink {
public:
    bool msgExist(qint32) override { return false; }
    void Bar(const QString&) override {}
    void setRowStatus(const QString&) override {}
    void setRowFields(const QString&, const QString&, const QString&, const QString&) override {}
    void eventLog(const QString&) override {}
    void addRecord(const MessageRecord&) override {}
    void Log(const QString&) override {}
    void setRowColumn(const QString&, const QString&) override {}
};

struct TextRun {
    const char* name;
    QString unit; // repeated to fill the text
};

const std::vector<TextRun>& Runs() {
    static const std::vector<TextRun> runs = {
        {"crlf", QStringLiteral("\r\n")},
        {"amp", QStringLiteral("&amp;")},
        {"tags", QStringLiteral("<DD><BR><br><p>")},
        {"plain", QStringLiteral("Обычный текст сообщения на форуме, строка за строкой.\n")},
    };
    return runs;
}

const Forum Forums[] = {Forum::Vtr,    Forum::Kmb,    Forum::Bekt,
                        Forum::Plimek, Forum::Zavlin, Forum::LunBekt};

// Message 5 of `forum` as the simulator lays it out, its text `run` repeated until
// the page has `size` characters.
QString LargePage(Forum forum, const TextRun& run, qsizetype size) {
    const ForumGenerator generator(7, QDateTime(QDate(2002, 2, 1), QTime(9, 0)), 30);
    Posting p = generator.posting(forum, 5);
    p.oddities = 0;
    p.paragraphs = {{Placeholder}};
    QByteArray bytes;
    switch (forum) {
    case Forum::Vtr:
        bytes = VtrMessagePage(p, {});
        break;
    case Forum::Kmb:
        bytes = KmbMessagePage(p, {});
        break;
    case Forum::Bekt:
        bytes = BektMessagePage(p, {});
        break;
    case Forum::Plimek:
        bytes = PlimekMessagePage(p, {});
        break;
    case Forum::Zavlin:
        bytes = ZavlinMessagePage(p, {});
        break;
    case Forum::LunBekt:
        bytes = LunMessagePage(p, {});
        break;
    }
    // The page as the fetcher hands it on: decoded by the forum's code page.
    const QString layout = DecodePage(bytes, {}, FindForum(ForumKey(forum))->codePage, nullptr);
    const qsizetype places = std::max<qsizetype>(1, layout.count(Placeholder));
    const qsizetype room =
        std::max<qsizetype>(0, size - layout.size() + places * Placeholder.size());
    QString text = run.unit.repeated(room / places / run.unit.size() + 1);
    text.truncate(room / places);
    QString page = layout;
    page.replace(Placeholder, text);
    return page;
}

void Import(Forum forum, const QString& page, NullSink& sink) {
    switch (forum) {
    case Forum::Vtr:
        ImportVTR(page, 5, sink);
        return;
    case Forum::Kmb:
        ImportKMB(page, 5, sink);
        return;
    default: {
        ConfiguredImport import = BeginImportMsg(*FindForum(ForumKey(forum)), page, 5, sink);
        FinishImportMsg(import, QString(), sink);
    }
    }
}

std::string CaseName(Forum forum, const TextRun& run, qsizetype mib) {
    return ForumKey(forum).toStdString() + "/" + run.name + "/" + std::to_string(mib) + "MiB";
}

// Keeps the median and the largest real time of each benchmark while printing as usual.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    MedianReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Aggregate)
                continue;
            const std::string name = r.run_name.function_name;
            if (r.aggregate_name == "median")
                medians[name] = r.GetAdjustedRealTime();
            if (r.aggregate_name == "max")
                worst[name] = r.GetAdjustedRealTime();
        }
        // Only the medians are shown; the table at the end sums them up.
        std::vector<Run> shown;
        std::copy_if(runs.begin(), runs.end(), std::back_inserter(shown),
                     [](const Run& r) { return r.aggregate_name == "median"; });
        if (!shown.empty())
            ConsoleReporter::ReportRuns(shown);
    }
    std::map<std::string, double> medians; // milliseconds
    std::map<std::string, double> worst;   // milliseconds
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir home; // the program folder with its forum.ini
    qputenv("QUELLARY_HOME", home.path().toLocal8Bit());

    for (const Forum forum : Forums)
        for (const TextRun& run : Runs())
            for (const qsizetype mib : {1, 4, 16})
                benchmark::RegisterBenchmark(CaseName(forum, run, mib).c_str(),
                                             [forum, &run, mib](benchmark::State& state) {
                                                 const QString page =
                                                     LargePage(forum, run, mib * MiB);
                                                 NullSink sink;
                                                 for (auto _ : state)
                                                     Import(forum, page, sink);
                                             })
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(1)
                    ->Repetitions(5)
                    ->ComputeStatistics("max",
                                        [](const std::vector<double>& v) {
                                            return *std::max_element(v.begin(), v.end());
                                        })
                    ->ReportAggregatesOnly(true);

    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& m = reporter.medians;
    std::printf("\nOne page per import, median of 5 (ms); growth 16 MiB / 4 MiB, target <= 5x:\n");
    std::printf("%-10s %-6s %9s %9s %9s %8s\n", "forum", "text", "1 MiB", "4 MiB", "16 MiB",
                "16/4");
    bool allLinear = true;
    double worst = 0;
    std::string worstName;
    for (const Forum forum : Forums)
        for (const TextRun& run : Runs()) {
            const auto at = [&](qsizetype mib) {
                const auto it = m.find(CaseName(forum, run, mib));
                return it == m.end() ? -1.0 : it->second;
            };
            if (at(1) < 0 || at(4) < 0 || at(16) < 0)
                continue; // a --benchmark_filter left it out
            const double growth = at(16) / std::max(at(4), 1e-3);
            allLinear = allLinear && growth <= 5.0;
            std::printf("%-10s %-6s %9.1f %9.1f %9.1f %7.2fx %s\n",
                        ForumKey(forum).toStdString().c_str(), run.name, at(1), at(4), at(16),
                        growth, growth <= 5.0 ? "met" : "NOT met");
            const std::string name = CaseName(forum, run, 16);
            if (reporter.worst[name] > worst) {
                worst = reporter.worst[name];
                worstName = name;
            }
        }
    if (worstName.empty())
        return 0;
    std::printf("\n%-44s %s\n", "growth 16 MiB / 4 MiB of every page",
                allLinear ? "met (all <= 5x)" : "NOT met");
    std::printf("%-44s %7.3f s   target <= 0.5 s   %s   (%s)\n", "worst single 16 MiB page",
                worst / 1000.0, worst <= 500.0 ? "met" : "NOT met", worstName.c_str());
    return 0;
}
