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

// The numbers as runs: "1-100, 205, 300-302".
static QString runs(const std::vector<qint32>& numbers) {
    QStringList parts;
    for (std::size_t i = 0; i < numbers.size();) {
        std::size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1)
            ++j;
        parts << (i == j ? QString::number(numbers[i])
                         : QStringLiteral("%1-%2").arg(numbers[i]).arg(numbers[j]));
        i = j + 1;
    }
    return parts.join(QStringLiteral(", "));
}

// The one FILE after the options in `known`; false for anything else.
static bool fileAndOptions(const QStringList& args, const QStringList& known, QString& file,
                           QStringList& options) {
    for (const QString& arg : args) {
        if (arg.startsWith(QLatin1String("--"))) {
            if (!known.contains(arg))
                return false;
            options << arg;
        } else if (file.isEmpty()) {
            file = arg;
        } else {
            return false;
        }
    }
    return !file.isEmpty();
}

// check [--full] FILE: opens FILE as the program would, but only to read it:
// it changes nothing and creates nothing beside it. With --full, the search
// index is compared with the texts. Exit status 1 when something is wrong.
static int checkCommand(const QStringList& args) {
    QString file;
    QStringList options;
    if (!fileAndOptions(args, {QStringLiteral("--full")}, file, options))
        return usage();
    try {
        Archive::Options inspect;
        inspect.inspect = true;
        auto archive = Archive::open(file, inspect);
        std::printf("%lld messages, last number %d%s%s\n", static_cast<long long>(archive->count()),
                    archive->lastNumber(0), archive->hasSearchIndex() ? ", search index" : "",
                    archive->readOnlyReason().isEmpty() ? "" : ", read-only");
        if (!archive->readOnlyReason().isEmpty())
            std::printf("read-only because: %s\n",
                        archive->readOnlyReason().toLocal8Bit().constData());
        const QString identity = archive->identity();
        if (identity.isEmpty())
            std::printf("no identity yet: it is written when the archive is next opened for "
                        "writing\n");
        else
            std::printf("identity %s\n", identity.toLatin1().constData());
        if (!options.contains(QLatin1String("--full")))
            return 0;
        if (!archive->hasSearchIndex()) {
            std::printf("no search index to compare; searches read every message\n");
            return 0;
        }
        const SearchIndexCheck index = archive->checkSearchIndex();
        if (index.sound()) {
            std::printf("search index agrees with the texts of all %lld messages\n",
                        static_cast<long long>(index.rows));
            return 0;
        }
        const auto list = [](const char* what, const std::vector<qint32>& numbers) {
            if (!numbers.empty())
                std::printf("search index: %zu %s: %s\n", numbers.size(), what,
                            runs(numbers).toLatin1().constData());
        };
        list("messages missing from it (searches miss them)", index.missing);
        list("messages holding a zero character not listed in \"БазаПоискНуль\" (searches "
             "miss what follows it)",
             index.unlistedNullRows);
        list("numbers listed in \"БазаПоискНуль\" whose message holds no zero character",
             index.staleNullRows);
        if (!index.postingsProblem.isEmpty())
            std::printf("search index: its entries do not agree with the texts: %s\n",
                        index.postingsProblem.toLocal8Bit().constData());
        std::printf("to make it anew: quellary-archive index --rebuild %s\n",
                    file.toLocal8Bit().constData());
        return 1;
    } catch (const ArchiveError& e) {
        std::fprintf(stderr, "%s\n", e.message().toLocal8Bit().constData());
        return 1;
    }
}

// index [--rebuild] FILE: adds the search index to an archive made without it,
// or makes the removals bulk deletions left pending; with --rebuild, makes the
// index anew from the texts.
static int indexCommand(const QStringList& args) {
    QString file;
    QStringList options;
    if (!fileAndOptions(args, {QStringLiteral("--rebuild")}, file, options))
        return usage();
    try {
        auto archive = Archive::open(file);
        if (archive->isReadOnly())
            throw ArchiveError(QStringLiteral("Архив открыт только для чтения (%1)")
                                   .arg(archive->readOnlyReason()));
        if (archive->hasSearchIndex() && !options.contains(QLatin1String("--rebuild"))) {
            std::printf("the archive has its search index already\n");
            // What bulk deletions left for the index to remove is removed now.
            const qint64 applied =
                archive->applyPendingIndexDeletes(Archive::AllPendingIndexDeletes);
            if (applied > 0)
                std::printf("%lld pending index removals made\n", static_cast<long long>(applied));
            return 0;
        }
        std::printf("indexing %lld messages...\n", static_cast<long long>(archive->count()));
        std::fflush(stdout);
        archive->createSearchIndex();
        return 0;
    } catch (const ArchiveError& e) {
        std::fprintf(stderr, "%s\n", e.message().toLocal8Bit().constData());
        return 1;
    }
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The same names as the program's, so both find the same per-user folder.
    QCoreApplication::setOrganizationName(QStringLiteral("Quellary"));
    QCoreApplication::setApplicationName(QStringLiteral("Quellary"));
    const QStringList args = app.arguments().mid(1);
    if (args.size() >= 2 && args[0] == QLatin1String("download"))
        return download(args.mid(1));
    if (args.size() >= 2 && args[0] == QLatin1String("check"))
        return checkCommand(args.mid(1));
    if (args.size() >= 2 && args[0] == QLatin1String("index"))
        return indexCommand(args.mid(1));
    if (args.size() != 2)
        return usage();
    try {
        if (args[0] == QLatin1String("create")) {
            Archive::create(args[1]);
            return 0;
        }
    } catch (const ArchiveError& e) {
        std::fprintf(stderr, "%s\n", e.message().toLocal8Bit().constData());
        return 1;
    }
    return usage();
}
