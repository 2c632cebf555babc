// Thread export benchmark: the real main window (offscreen) on a generated
// archive holding a thread of 1,000 messages dated in the last day, the
// thread's top selected in "По цепочке" and "Экспорт" given, timed from the
// command until the window is idle (the XML file and its HTML page written,
// the viewer asked to show the page; a recorder stands in for the viewer).
// Beside it, the plainest program writing the same XML: one prepared statement
// seeking each message in the order of the thread, the fields put together as
// the file has them, one write. Its file must equal the window's byte for byte.
// Then the parts of the export, each timed alone: the per-message look-ups,
// the message blocks, the forum.ini reads of the switches, the program's
// stylesheet check, the HTML page, and the whole export with the log on.
//   quellary-bench-threadexport [N ...]      (default 1000000)
// Archives are generated once into $QUELLARY_BENCH_DIR (default
// /tmp/quellary-bench) as threadexport-N.mdb, the thread added at their end.
// BENCH_RUNS sets the runs (at least 5).

#include "archive/archive.h"
#include "browser/treemodel.h"
#include "browser/treeview.h"
#include "config/forumini.h"
#include "config/inifile.h"
#include "config/log.h"
#include "config/programfolder.h"
#include "export/htmlpage.h"
#include "export/viewerlauncher.h"
#include "export/xmlexport.h"
#include "generator/archivegen.h"
#include "text/codepage.h"
#include "text/textutil.h"
#include "window/vtrexplorer.h"
#include "windowbench.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <SQLiteCpp/SQLiteCpp.h>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <vector>

using namespace quellary;

namespace {

constexpr int ThreadMessages = 1000;
// The window's export within this many times the plain program's.
constexpr double TargetRatio = 2.0;
const QString ThreadSubject = QStringLiteral("Ветка для выгрузки");

// The thread: its numbers in the order the export writes them (depth first,
// replies in ascending number under their parent, as the tree shows them).
struct Thread {
    qint32 top = 0;
    std::vector<qint32> order;
    std::map<qint32, std::vector<qint32>> replies;
};

Thread threadOf(SQLite::Database& db, qint32 top) {
    Thread t;
    t.top = top;
    SQLite::Statement s(db, "SELECT \"Код\", \"Вответ\" FROM \"База\" WHERE \"Код\" >= ?1 "
                            "ORDER BY \"Код\"");
    s.bind(1, top);
    std::map<qint32, qint32> parentOf;
    while (s.executeStep()) {
        const qint32 kod = s.getColumn(0).getInt(), parent = s.getColumn(1).getInt();
        if (kod == top || parentOf.count(parent) || parent == top) {
            parentOf[kod] = parent;
            if (kod != top)
                t.replies[parent].push_back(kod);
        }
    }
    std::vector<qint32> stack{top};
    while (!stack.empty()) {
        const qint32 k = stack.back();
        stack.pop_back();
        t.order.push_back(k);
        const auto& r = t.replies[k];
        for (auto it = r.rbegin(); it != r.rend(); ++it)
            stack.push_back(*it);
    }
    return t;
}

// The archive of `n` generated messages with the thread after them: a top and
// replies each to an earlier message of the thread, a minute apart, ending an
// hour ago. Returns its path and the top's number.
std::pair<QString, qint32> archiveWithThread(qint64 n) {
    const QString path = CachedBenchArchive(QStringLiteral("threadexport"), n);
    auto archive = Archive::open(path);
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement find(db, "SELECT min(\"Код\") FROM \"База\" WHERE \"Тема\" = ?1");
    find.bind(1, ThreadSubject.toStdString());
    if (find.executeStep() && !find.getColumn(0).isNull())
        return {path, find.getColumn(0).getInt()};
    std::vector<MessageRecord> records;
    GeneratorOptions options;
    options.messages = ThreadMessages;
    options.seed = 19;
    options.batchSize = ThreadMessages;
    GenerateRecords(options, [&](std::vector<MessageRecord>& batch) {
        for (MessageRecord& r : batch)
            records.push_back(std::move(r));
    });
    const qint32 first = archive->lastNumber(0) + 1;
    std::mt19937 rng(19);
    const QDateTime start = QDateTime::currentDateTime().addSecs(-3600 - 60 * ThreadMessages);
    for (int i = 0; i < int(records.size()); ++i) {
        MessageRecord& r = records[std::size_t(i)];
        r.number = first + i;
        // Mostly replies to one of the last few, now and then to any earlier.
        const int back = rng() % 4 == 0 ? int(rng() % std::max(1, i)) : int(rng() % 3);
        r.replyTo = i == 0 ? 0 : first + std::max(0, i - 1 - back);
        r.subject = i == 0 ? ThreadSubject : QStringLiteral("Re: ") + ThreadSubject;
        r.date = FormatArchiveDate(start.addSecs(60 * i));
    }
    archive->addRecords(records);
    return {path, first};
}

// Stands in for the viewer: remembers what it was asked to show.
class RecordingViewer : public ViewerLauncher {
public:
    bool openWithAssociatedProgram(const QString& path) override {
        shown = path;
        return true;
    }
    bool openWithDesktop(const QString& path) override {
        shown = path;
        return true;
    }
    QString shown;
};

// The thread as the export walks it, from the numbers alone.
class NumberTree : public ExportTree {
public:
    explicit NumberTree(const Thread& t) : t_(t) {}
    QStringList childKeys(const QString& key) const override {
        QStringList keys;
        const auto it = t_.replies.find(key.mid(1).toInt());
        if (it != t_.replies.end())
            for (qint32 k : it->second)
                keys << QStringLiteral("C%1").arg(k, 7, 10, QLatin1Char('0'));
        return keys;
    }

private:
    const Thread& t_;
};

QString key(qint32 kod) {
    return QStringLiteral("C%1").arg(kod, 7, 10, QLatin1Char('0'));
}

// The plainest program writing the same file: one statement, the fields put
// together as the file has them, the whole encoded and written at once.
QByteArray plainXml(SQLite::Database& db, const Thread& t, int width) {
    SQLite::Statement s(db, "SELECT * FROM \"База\" WHERE \"Код\" = ?1");
    QString out = QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n"
                                 "<MESSAGES>\r\n");
    for (qint32 kod : t.order) {
        s.reset();
        s.bind(1, kod);
        if (!s.executeStep()) {
            out += QStringLiteral("<MESSAGE/>\r\n\r\n");
            continue;
        }
        out += QStringLiteral("<MESSAGE>\r\n");
        for (int i = 0; i < s.getColumnCount(); ++i) {
            const QString name = QString::fromUtf8(s.getColumnName(i));
            const QString type = QString::fromUtf8(s.getColumnDeclaredType(i)).toUpper();
            const SQLite::Column c = s.getColumn(i);
            out += QLatin1Char('<') + name + QLatin1Char('>');
            if (type.contains(QStringLiteral("INT"))) {
                if (!c.isNull())
                    out += QString::number(c.getInt64());
            } else if (type.contains(QStringLiteral("DATE"))) {
                if (!c.isNull())
                    out += QString::fromStdString(c.getString()).left(10);
            } else {
                out += QStringLiteral("<![CDATA[") +
                       (c.isNull()
                            ? QString()
                            : WrapText(TrimSpaces(QString::fromStdString(c.getString())), width)) +
                       QStringLiteral("]]>");
            }
            out += QStringLiteral("</") + name + QStringLiteral(">\r\n");
        }
        out += QStringLiteral("</MESSAGE>\r\n\r\n");
    }
    out += QStringLiteral("</MESSAGES>\r\n");
    return ToCp1251(out);
}

struct Timing {
    std::vector<double> seconds;
    double median() const { return bench::Median(seconds); }
    double minimum() const { return bench::Minimum(seconds); }
};

Timing timed(int runs, const std::function<void()>& work) {
    Timing t;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer clock;
        clock.start();
        work();
        t.seconds.push_back(clock.nsecsElapsed() / 1e9);
    }
    return t;
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int runOne(qint64 n, int runs) {
    const auto [path, top] = archiveWithThread(n);
    bench::WindowBench window;
    bench::OpenChoices open;
    open.archive = path;
    if (window.openArchive(open) < 0) {
        std::printf("  !!! the window did not open the archive\n");
        return 2;
    }
    RecordingViewer viewer;
    window.window().setViewerLauncher(&viewer);
    ArchiveTreeModel* model = window.window().treeModel();
    TreeNode* topNode = model->findMessage(QLatin1Char('C'), top);
    if (!topNode) {
        std::printf("  !!! the thread is not in the tree\n");
        return 2;
    }
    window.window().treeView()->selectNode(topNode);
    window.waitIdle();
    const auto exportInWindow = [&] {
        viewer.shown.clear();
        QAction* action = window.window().command(QStringLiteral("ExportMSG"));
        const qint64 start = window.now();
        action->trigger();
        return (window.waitIdle() - start) / 1e9;
    };
    const auto windowTiming = [&] {
        Timing t;
        for (int r = 0; r < runs; ++r)
            t.seconds.push_back(exportInWindow());
        return t;
    };
    const Timing inWindow = windowTiming();
    const QString page = viewer.shown;
    const QString xmlPath = page.left(page.size() - 4) + QStringLiteral(".xml");
    const QByteArray written = fileBytes(xmlPath);

    auto archive = Archive::open(path, Archive::Options{.readOnly = true});
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
    const Thread thread = threadOf(db, top);
    const int width = GetLineSize();
    QByteArray plain;
    const Timing baseline = timed(runs, [&] {
        plain = plainXml(db, thread, width);
        QFile f(QDir::temp().filePath(QStringLiteral("quellary-plain-export.xml")));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(plain);
    });
    QFile::remove(QDir::temp().filePath(QStringLiteral("quellary-plain-export.xml")));

    const double ratio = inWindow.median() / baseline.median();
    std::printf("%9lld messages, a thread of %zu (top %d); the export's file %s (%lld bytes)\n",
                (long long)n, thread.order.size(), top, qPrintable(xmlPath),
                (long long)written.size());
    std::printf("  \"Экспорт\" in the window: median %.4f s  min %.4f s (%d runs)\n",
                inWindow.median(), inWindow.minimum(), runs);
    std::printf("  the plain program writing the same XML: median %.4f s  min %.4f s\n",
                baseline.median(), baseline.minimum());
    std::printf("  ratio %.2f, target <= %.1f: %s\n", ratio, TargetRatio,
                bench::Verdict(ratio <= TargetRatio));

    // The parts, each alone.
    NumberTree tree(thread);
    const Timing lookups = timed(runs, [&] {
        for (qint32 kod : thread.order)
            archive->exportRecord(kod);
    });
    const Timing blocks = timed(runs, [&] {
        for (qint32 kod : thread.order)
            GetXMLMessage(*archive, key(kod));
    });
    const Timing walk = timed(runs, [&] {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        ReChildByKey(tree, *archive, key(top), buffer);
    });
    const Timing switches = timed(runs, [&] {
        for (std::size_t i = 0; i < thread.order.size(); ++i)
            GetLineSize();
    });
    const Timing logChecks = timed(runs, [&] {
        for (std::size_t i = 0; i < thread.order.size(); ++i)
            GetIsLog();
    });
    const Timing stylesheet = timed(runs, [] { EnsureProgramStylesheet(); });
    const QString pagePath = QDir::temp().filePath(QStringLiteral("quellary-bench-page.htm"));
    const Timing htmlPage = timed(runs, [&] { WriteOwnHtmlPage(xmlPath, pagePath); });
    QFile::remove(pagePath);
    const Timing exportAlone = timed(runs, [&] {
        ExportThread(tree, *archive, key(top), model->text(topNode), QStringLiteral("bench"),
                     viewer);
    });
    std::printf("  its parts, alone (medians):\n");
    std::printf("    the whole export outside the window  %.4f s\n", exportAlone.median());
    std::printf("    the message blocks, walking the thread (ReChildByKey)  %.4f s\n",
                walk.median());
    std::printf("    the message blocks alone (GetXMLMessage x %zu)  %.4f s\n", thread.order.size(),
                blocks.median());
    std::printf("    the records' look-ups (exportRecord x %zu)  %.4f s\n", thread.order.size(),
                lookups.median());
    std::printf("    forum.ini reads: the line size x %zu  %.4f s, the log switch x %zu  %.4f s\n",
                thread.order.size(), switches.median(), thread.order.size(), logChecks.median());
    std::printf("    the program's stylesheet checked (EnsureProgramStylesheet)  %.4f s\n",
                stylesheet.median());
    std::printf("    the HTML page in the program's layout (WriteOwnHtmlPage)  %.4f s\n",
                htmlPage.median());

    // The same export with the log on: every block is logged as it grows.
    SetIniValue(ForumIniPath(), QStringLiteral("LOG"), QStringLiteral("IsLog"),
                QStringLiteral("1"));
    const Timing logged = windowTiming();
    SetIniValue(ForumIniPath(), QStringLiteral("LOG"), QStringLiteral("IsLog"),
                QStringLiteral("0"));
    std::printf("  with \"IsLog\" = 1, in the window: median %.4f s  min %.4f s; forum.log %lld "
                "bytes\n",
                logged.median(), logged.minimum(), (long long)QFileInfo(LogPath()).size());

    if (written != plain || written.isEmpty()) {
        std::printf("  !!! MISMATCH: the window's file is not the plain program's (%lld against "
                    "%lld bytes)\n",
                    (long long)written.size(), (long long)plain.size());
        return 2;
    }
    std::printf("  the window's file equals the plain program's byte for byte\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return quellary::bench::WindowBenchMain(argc, argv, {QStringLiteral("1000000")}, runOne);
}
