// quellary-archive: makes archive files, which the program itself never does.
//   quellary-archive create FILE      an empty archive of the current format
//   quellary-archive check FILE       opens FILE as the program would and says what it found
//   quellary-archive index FILE       adds the search index to an archive made without it

#include "archive/archive.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

using namespace quellary;

static int usage() {
    std::fprintf(stderr, "usage: quellary-archive create FILE\n"
                         "       quellary-archive check FILE\n"
                         "       quellary-archive index FILE\n");
    return 2;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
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
