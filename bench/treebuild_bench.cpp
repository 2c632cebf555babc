// Tree build benchmark: on generated archives, the bare tree query against the
// whole build with all three branches and the label "Тема - Автор - Дата".
//   quellary-bench-tree [N ...]      (default 100000 1000000)
// Each size runs in a child process of its own so its memory figures are its own.
// Archives are generated once into $QUELLARY_BENCH_DIR (default /tmp/quellary-bench).

#include "archive/archive.h"
#include "browser/explorerstate.h"
#include "browser/treebuilder.h"
#include "browser/treemodel.h"
#include "browser/treeview.h"
#include "generator/archivegen.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <cstdio>

using namespace quellary;

namespace {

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

double bareQuerySeconds(Archive& archive) {
    QElapsedTimer t;
    t.start();
    qint64 rows = 0, chars = 0;
    TreeCursor c = archive.treeQuery(WholeArchiveDays, true);
    while (c.next()) {
        chars += c.kod() + c.vOtvet() + c.tema().size() + c.dataText().size() + c.avtor().size();
        ++rows;
    }
    const double s = t.nsecsElapsed() / 1e9;
    if (chars == 42)
        std::puts("");
    return s;
}

int runOne(qint64 n) {
    const QString path = CachedBenchArchive(QStringLiteral("tree"), n);
    ExplorerState state;
    state.dbVTR = Archive::open(path);
    bareQuerySeconds(*state.dbVTR); // warm the page cache
    const double a = bareQuerySeconds(*state.dbVTR);

    const QByteArray branches = qgetenv("BENCH_BRANCHES");
    state.vwThread = branches.isEmpty() || branches.contains('t');
    state.vwDate = branches.isEmpty() || branches.contains('d');
    state.vwAuthor = branches.isEmpty() || branches.contains('a');
    state.viewDays = WholeArchiveDays;
    state.vwHighLight = 2;
    state.exView = 1;
    state.applyMessageFormat(FormatSubjectAuthorDate);
    ArchiveTreeModel model;
    ArchiveTreeView view;
    if (qgetenv("BENCH_NOVIEW").isEmpty())
        view.setTreeModel(&model);
    NullView sink;
    TreeBuilder builder(state, model, sink);

    const qint64 rssBefore = procStatus("VmRSS:");
    QElapsedTimer t;
    t.start();
    builder.BuildTree();
    const double b = t.nsecsElapsed() / 1e9;
    const qint64 rssAfter = procStatus("VmRSS:");
    const qint64 peak = procStatus("VmHWM:");

    std::printf("%9lld messages: (a) bare query %.3f s  (b) BuildTree %.3f s  (c) b/a %.2f  "
                "(d) peak %.0f B/message, kept %.0f B/message, %lld nodes\n",
                (long long)n, a, b, b / a, double(peak - rssBefore) / n,
                double(rssAfter - rssBefore) / n, (long long)model.nodeCount());
    std::printf("           %s\n", qPrintable(sink.status));

    // Opening "По цепочке" in a shown window: the view records the branch's
    // expansions and lays out its rows.
    view.resize(800, 600);
    view.show();
    QApplication::processEvents();
    t.restart();
    view.expand(model.indexOf(model.find(QStringLiteral("Цепочка"))));
    QApplication::processEvents();
    const double e = t.nsecsElapsed() / 1e9;
    std::printf("           opening the thread branch: %.3f s, then %.0f B/message kept, "
                "peak %.0f B/message\n",
                e, double(procStatus("VmRSS:") - rssBefore) / n,
                double(procStatus("VmHWM:") - rssBefore) / n);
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
