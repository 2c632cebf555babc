// quellary-archive: makes archive files, which the program itself never does,
// and downloads into them without a window. `quellary-archive --help` says how.

#include "archive/archive.h"
#include "config/programfolder.h"
#include "download/commandlinedownload.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

using namespace quellary;

namespace {

// Scripts depend on the porcelain keys and exit codes listed here, so they have to change together
// with the code that produces them. The codes are those of download; the other commands return 1
// for an archive error.
const char* const UsageText =
    "Использование:\n"
    "  quellary-archive create FILE      создать пустой архив\n"
    "  quellary-archive check FILE       открыть архив, как его открывает программа, и сказать,\n"
    "                                    что в нём\n"
    "  quellary-archive index FILE       добавить поисковый индекс или выполнить отложенные\n"
    "                                    удаления из него\n"
    "  quellary-archive download FILE [--first N --last M] [--porcelain] [--quiet]\n"
    "                                    загрузить новые сообщения форума архива (или N..M)\n"
    "  quellary-archive --help | -h      эта справка\n"
    "  quellary-archive --version        версия\n"
    "\n"
    "download: по строке на номер: \"N: исход: тема\" (тема сохранённого сообщения, или\n"
    "что помешало), в конце итог. Исходы: загружено, загружено без даты, нет на форуме,\n"
    "уже есть, не импортировано, не загружено, ошибка загрузки, ошибка архива.\n"
    "  --porcelain  для программ: \"N<TAB>ключ<TAB>тема<TAB>причина\", ключи imported,\n"
    "               imported-no-date, not-found, already-there, not-imported, not-loaded,\n"
    "               failed, archive-error; итог \"summary<TAB>ключ=число...<TAB>total=N\n"
    "               <TAB>stopped=0|1\"\n"
    "  --quiet, -q  только итог и ошибки\n"
    "  Ctrl-C       остановиться после текущего сообщения\n"
    "\n"
    "Код возврата download:\n"
    "  0  каждый номер загружен (с датой или без), или его нет на форуме, или он уже есть\n"
    "  1  какие-то номера не загружены, не импортированы или не удались; загрузка\n"
    "     остановлена; номер последнего сообщения форума не получен\n"
    "  2  ошибка в командной строке\n"
    "  3  архив не открывается, не читается или не пишется\n"
    "  4  форум архива неизвестен или в forum.ini не задан его адрес\n";

// Messages go to stderr, which keeps stdout clear for results that another program may read. The
// converted byte arrays are temporaries that live until fprintf returns, so their pointers stay
// valid for the call.
void printError(const QString& text) {
    std::fprintf(stderr, "%s: %s\n", ArchiveToolName.toLocal8Bit().constData(),
                 text.toLocal8Bit().constData());
}

// Returns the exit status so that a caller can report and leave in a single return statement.
int usageError(const QString& text) {
    printError(text);
    std::fprintf(stderr, "%s --help: справка\n", ArchiveToolName.toLocal8Bit().constData());
    return ExitStatus::Usage;
}

// download FILE [--first N --last M] [--porcelain] [--quiet]
int download(const QStringList& args) {
    // Filled in by the parser and read only when it returns no options. Parsing comes first, so a
    // mistyped command line ends before the program folder is touched.
    QString error;
    const std::optional<CommandLineDownload> options = ParseDownloadArguments(args, error);
    if (!options)
        return usageError(error);
    // The download reads forum.ini; an installed tool shares the program's
    // per-user folder and makes it as the program would.
    const QString problem = PrepareProgramFolder();
    // A folder problem is reported but does not end the run; the exit status comes from the
    // download itself.
    if (!problem.isEmpty())
        printError(problem);
    return RunCommandLineDownload(*options);
}

} // namespace

// Dispatches on the first argument. Help, version and download are settled first; what remains
// must be create, check or index with exactly one file, and those run inside one try block that
// turns an ArchiveError into a message and status 1.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The same names as the program's, so both find the same per-user folder.
    QCoreApplication::setOrganizationName(QStringLiteral("Quellary"));
    QCoreApplication::setApplicationName(QStringLiteral("Quellary"));
    // Drops the program's own name, so args[0] is the command and args[1] the archive file.
    const QStringList args = app.arguments().mid(1);
    // The size test guards args[0]. It also means that "--help" followed by anything else ends as
    // an unknown command.
    if (args.size() == 1 &&
        (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h"))) {
        std::fputs(UsageText, stdout);
        return 0;
    }
    if (args.size() == 1 && args[0] == QLatin1String("--version")) {
        std::printf("%s %s\n", ArchiveToolName.toLocal8Bit().constData(), QUELLARY_VERSION);
        return 0;
    }
    // Has to come before the tests below, which read args[0] unchecked.
    if (args.isEmpty())
        return usageError(QStringLiteral("не названа команда"));
    // Handled before the argument count is checked, because download takes options and has its own
    // parser for them.
    if (args[0] == QLatin1String("download"))
        return download(args.mid(1));
    // The name is checked before the count, so a mistyped command given without a file is reported
    // as unknown, not as lacking an argument.
    if (args[0] != QLatin1String("create") && args[0] != QLatin1String("check") &&
        args[0] != QLatin1String("index"))
        return usageError(QStringLiteral("%1: неизвестная команда").arg(args[0]));
    // From here on args[1] exists, which the branches below and the catch handler rely on.
    if (args.size() != 2)
        return usageError(QStringLiteral("%1: нужен один аргумент, файл архива").arg(args[0]));
    try {
        if (args[0] == QLatin1String("create")) {
            Archive::create(args[1]);
            return 0;
        }
        if (args[0] == QLatin1String("check")) {
            auto archive = Archive::open(args[1]);
            // The cast makes the argument fit %lld whatever integer type count() returns.
            std::printf("%lld messages, last number %d%s%s\n",
                        static_cast<long long>(archive->count()), archive->lastNumber(0),
                        archive->hasSearchIndex() ? ", search index" : "",
                        archive->isReadOnly() ? ", read-only" : "");
            // The reason gets a line of its own, and only if the archive gives one.
            if (!archive->readOnlyReason().isEmpty())
                std::printf("read-only because: %s\n",
                            archive->readOnlyReason().toLocal8Bit().constData());
            return 0;
        }
        if (args[0] == QLatin1String("index")) {
            auto archive = Archive::open(args[1]);
            // An archive that has its index is not indexed again; only its pending removals are
            // carried out, and their number is printed if there were any.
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
            // Stdout is usually buffered when it goes to a file or pipe, so without the flush this
            // line could appear only after the indexing is over.
            std::fflush(stdout);
            archive->createSearchIndex();
            return 0;
        }
    } catch (const ArchiveError& e) {
        // The file name is put in front because the handler serves all three commands and the
        // message alone may not say which archive failed.
        printError(args[1] + QStringLiteral(": ") + e.message());
        return 1;
    }
    // Each of the three commands returns inside the try block. A command accepted by the name
    // check but given no branch would end here with a usage status, where main would otherwise
    // return 0.
    return ExitStatus::Usage;
}
