// quellary-archive: makes archive files, which the program itself never does.
//   quellary-archive create FILE      an empty archive of the current format
//   quellary-archive check FILE       opens FILE as the program would and says what it found
//   quellary-archive index FILE       adds the search index to an archive made without it,
//                                     or makes the index removals bulk deletions left pending
//   quellary-archive download FILE [--first N --last M]
//                                     downloads new messages (or N..M) from FILE's forum

#include "archive/archive.h"
#include "config/programfolder.h"
#include "download/commandlinedownload.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

using namespace quellary;

static int usage() {
    std::fprintf(stderr, "usage: quellary-archive create FILE\n"
                         "       quellary-archive check FILE\n"
                         "       quellary-archive index FILE\n"
                         "       quellary-archive download FILE [--first N --last M]\n");
    return 2;
}

// download FILE [--first N --last M]: both numbers or neither.
static int download(const QStringList& args) {
    std::optional<qint32> first, last;
    for (int i = 1; i < args.size(); i += 2) {
        bool ok = false;
        const qint32 value = i + 1 < args.size() ? args[i + 1].toInt(&ok) : 0;
        if (!ok)
            return usage();
        if (args[i] == QLatin1String("--first"))
            first = value;
        else if (args[i] == QLatin1String("--last"))
            last = value;
        else
            return usage();
    }
    if (first.has_value() != last.has_value())
        return usage();
    // The download reads forum.ini; an installed tool shares the program's
    // per-user folder and makes it as the program would.
    const QString problem = PrepareProgramFolder();
    if (!problem.isEmpty())
        std::fprintf(stderr, "%s\n", problem.toLocal8Bit().constData());
    return RunCommandLineDownload(args[0], first, last);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The same names as the program's, so both find the same per-user folder.
    QCoreApplication::setOrganizationName(QStringLiteral("Quellary"));
    QCoreApplication::setApplicationName(QStringLiteral("Quellary"));
    const QStringList args = app.arguments().mid(1);
    if (args.size() >= 2 && args[0] == QLatin1String("download"))
        return download(args.mid(1));
    if (args.size() != 2)
        return usage();
    try {
        if (args[0] == QLatin1String("create")) {
            Archive::create(args[1]);
            return 0;
        }
        if (args[0] == QLatin1String("check")) {
            auto archive = Archive::open(args[1]);
            std::printf("%lld messages, last number %d%s%s\n",
                        static_cast<long long>(archive->count()), archive->lastNumber(0),
                        archive->hasSearchIndex() ? ", search index" : "",
                        archive->isReadOnly() ? ", read-only" : "");
            if (!archive->readOnlyReason().isEmpty())
                std::printf("read-only because: %s\n",
                            archive->readOnlyReason().toLocal8Bit().constData());
            return 0;
        }
        if (args[0] == QLatin1String("index")) {
            auto archive = Archive::open(args[1]);
            if (archive->hasSearchIndex()) {
                std::printf("the archive has its search index already\n");
                // What bulk deletions left for the index to remove is removed now.
                const qint64 applied =
                    archive->applyPendingIndexDeletes(Archive::AllPendingIndexDeletes);
                if (applied > 0)
                    std::printf("%lld pending index removals made\n",
                                static_cast<long long>(applied));
                return 0;
            }
            std::printf("indexing %lld messages...\n", static_cast<long long>(archive->count()));
            std::fflush(stdout);
            archive->createSearchIndex();
            return 0;
        }
    } catch (const ArchiveError& e) {
        std::fprintf(stderr, "%s\n", e.message().toLocal8Bit().constData());
        return 1;
    }
    return usage();
}
