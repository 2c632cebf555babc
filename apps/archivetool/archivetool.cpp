// quellary-archive: makes archive files, checks them and indexes them,
// and downloads into them without a window. `quellary-archive --help` says how.

#include "archive/archive.h"
#include "archive/newarchive.h"
#include "archivetool/commandlinedownload.h"
#include "archivetool/commandlineexport.h"
#include "config/programfolder.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

using namespace quellary;

namespace {

// Printed whole by main with fputs, so it is no format string. It repeats what code holds
// elsewhere: the keywords of the Outcomes table, the exit statuses and the number of attempts,
// which the status command takes from DownloadRun::MaxAttempts. A change of any of these has to be
// made here by hand too.
const char* const UsageText =
    "Использование:\n"
    "  quellary-archive create FILE      создать пустой архив (и недостающие папки); имя\n"
    "                                    файла начинается с ключа форума из forum.ini\n"
    "                                    и оканчивается на .mdb, например bekt2024.mdb\n"
    "  quellary-archive check [--full] FILE\n"
    "                                    открыть архив, как его открывает программа, ничего\n"
    "                                    не меняя, и сказать, что в нём; --full: сверить\n"
    "                                    поисковый индекс с текстами\n"
    "  quellary-archive index [--rebuild] FILE\n"
    "                                    добавить поисковый индекс или довести его до\n"
    "                                    текущего: отложенные удаления из него и сообщения,\n"
    "                                    ждущие индекса; --rebuild: построить его заново\n"
    "  quellary-archive download FILE [--first N --last M | --retry-failed [--with-not-found]]\n"
    "                         [--porcelain] [--quiet]\n"
    "                                    загрузить новые сообщения форума архива и заново\n"
    "                                    неудачные прежде (или N..M; --retry-failed: только\n"
    "                                    неудачные, и брошенные, --with-not-found: и те, которых\n"
    "                                    не было на форуме)\n"
    "  quellary-archive status [--porcelain] FILE\n"
    "                                    журнал загрузок: сколько номеров чем кончилось,\n"
    "                                    неудачные и брошенные после 5 попыток\n"
    "  quellary-archive export FILE --format mbox|maildir|jsonl|html|xml [--thread N]\n"
    "                         [--since ДАТА] [--until ДАТА] [-o OUT] [--quiet]\n"
    "                                    выгрузить архив (или ветку сообщения N, или дни\n"
    "                                    с --since по --until включительно) для других\n"
    "                                    программ: в почтовый ящик mbox или Maildir, в JSON\n"
    "                                    Lines, одной страницей HTML или в XML; OUT по\n"
    "                                    умолчанию: имя архива с окончанием формата, здесь\n"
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
    "  4  форум архива неизвестен или в forum.ini не задан его адрес\n"
    "  5  архив уже загружается (другим окном или другой загрузкой)\n"
    "\n"
    "Код возврата export: 0 — выгружено; 1 — остановлено (Ctrl-C), нет такой ветки или\n"
    "OUT не записан (под именем OUT тогда нет половины файла); 2 — ошибка в командной\n"
    "строке; 3 — архив не открывается или не читается.\n"
    "\n"
    "Код возврата create, check и index: 0 — всё в порядке; 1 — check нашёл в архиве\n"
    "ошибку; 2 — ошибка в командной строке (create: имя не подходит архиву форума);\n"
    "3 — архив не открывается или не пишется.\n";

// Errors go to standard error, so that a program reading standard output does not find them among
// its lines. The temporaries made by toLocal8Bit live until fprintf returns, which keeps the
// constData pointers valid; a pointer taken from one in an earlier statement would dangle.
void printError(const QString& text) {
    std::fprintf(stderr, "%s: %s\n", ArchiveToolName.toLocal8Bit().constData(),
                 text.toLocal8Bit().constData());
}

// Hands back the status to exit with, so that a command can report and leave in one statement.
int usageError(const QString& text) {
    printError(text);
    std::fprintf(stderr, "%s --help: справка\n", ArchiveToolName.toLocal8Bit().constData());
    return ExitStatus::Usage;
}

// download FILE [--first N --last M] [--porcelain] [--quiet]
int download(const QStringList& args) {
    QString error;
    const std::optional<CommandLineDownload> options = ParseDownloadArguments(args, error);
    if (!options)
        return usageError(error);
    // The download reads forum.ini; an installed tool shares the program's
    // per-user folder and makes it as the program would.
    const QString problem = PrepareProgramFolder();
    // A folder that could not be prepared is reported but does not end the command:
    // RunCommandLineDownload goes on and ends with its own status if the forum turns out to be
    // unusable.
    if (!problem.isEmpty())
        printError(problem);
    return RunCommandLineDownload(*options);
}

// The numbers as runs: "1-100, 205, 300-302".
QString runs(const std::vector<qint32>& numbers) {
    // Joins neighbours greedily, so the numbers should come in ascending order: 1, 2, 3, 7 gives j
    // = 2 for the first run and "1-3, 7" in all. Repeated numbers are not merged: 5, 5 gives "5,
    // 5". An empty vector gives an empty text.
    QStringList parts;
    for (std::size_t i = 0; i < numbers.size();) {
        std::size_t j = i;
        // The bound is tested first, as numbers[j + 1] would otherwise be read past the end at the
        // last number.
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1)
            ++j;
        parts << (i == j ? QString::number(numbers[i])
                         : QStringLiteral("%1-%2").arg(numbers[i]).arg(numbers[j]));
        i = j + 1;
    }
    return parts.join(QStringLiteral(", "));
}

// The one FILE after the options in `known`; false for anything else.
bool fileAndOptions(const QStringList& args, const QStringList& known, QString& file,
                    QStringList& options) {
    // Options and FILE may come in any order. Both results are filled while reading, so after
    // false they may hold part of the arguments and are not to be used.
    for (const QString& arg : args) {
        // Two dashes make an option here; an argument with a single dash counts as FILE.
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
    // Options alone are not enough: check --full without a file ends here with false.
    return !file.isEmpty();
}

// check [--full] FILE: opens FILE as the program would, but only to read it:
// it changes nothing and creates nothing beside it. With --full, the search
// index is compared with the texts. Exit status 1 when something is wrong.
int checkCommand(const QStringList& args) {
    QString file;
    QStringList options;
    if (!fileAndOptions(args, {QStringLiteral("--full")}, file, options))
        return usageError(QStringLiteral("check: нужен файл архива и, может быть, --full"));
    // One try covers the opening and the later reads, so an ArchiveError at either stage ends with
    // the same form of message and the same status, even when some lines have been printed
    // already.
    try {
        Archive::Options inspect;
        inspect.inspect = true;
        auto archive = Archive::open(file, inspect);
        std::printf("сообщений: %lld, последний номер %d%s%s\n",
                    static_cast<long long>(archive->count()), archive->lastNumber(0),
                    archive->hasSearchIndex() ? ", есть поисковый индекс" : "",
                    archive->readOnlyReason().isEmpty() ? "" : ", только для чтения");
        if (!archive->readOnlyReason().isEmpty())
            std::printf("только для чтения, потому что: %s\n",
                        archive->readOnlyReason().toLocal8Bit().constData());
        const QString identity = archive->identity();
        if (identity.isEmpty())
            std::printf("идентификатора ещё нет: он будет записан, когда архив откроют для "
                        "записи\n");
        else
            std::printf("идентификатор %s\n", identity.toLatin1().constData());
        // Found by the search all the same; the next run or `index` indexes them.
        if (const qint64 waiting = archive->rowsWaitingForSearchIndex(); waiting > 0)
            std::printf("ждут поискового индекса сообщений: %lld (поиск их находит)\n",
                        static_cast<long long>(waiting));
        // The quick check ends here with 0: reaching this line means that the archive opened and
        // the reads above did not throw.
        if (!options.contains(QLatin1String("--full")))
            return 0;
        // A missing index is not an error in the archive. There is nothing to compare, so the
        // status stays 0.
        if (!archive->hasSearchIndex()) {
            std::printf("поискового индекса нет: поиск читает все сообщения\n");
            return 0;
        }
        const SearchIndexCheck index = archive->checkSearchIndex();
        // sound() alone decides between 0 and 1; the lists below say what differs, and an empty
        // one prints nothing.
        if (index.sound()) {
            std::printf("поисковый индекс сходится с текстами всех сообщений (%lld)\n",
                        static_cast<long long>(index.rows));
            return 0;
        }
        // Prints the count and then the numbers as runs: 4, 5, 9 comes out as "(3): 4-5, 9".
        // toLatin1 loses nothing, as runs() makes only digits, hyphens, commas and spaces.
        const auto list = [](const char* what, const std::vector<qint32>& numbers) {
            if (!numbers.empty())
                std::printf("поисковый индекс: %s (%zu): %s\n", what, numbers.size(),
                            runs(numbers).toLatin1().constData());
        };
        list("сообщения, которых в нём нет (поиск их не находит)", index.missing);
        list("сообщения с нулевым символом, не указанные в \"БазаПоискНуль\" (поиск не "
             "находит текст после него)",
             index.unlistedNullRows);
        list("номера в \"БазаПоискНуль\", в сообщениях которых нет нулевого символа",
             index.staleNullRows);
        if (!index.postingsProblem.isEmpty())
            std::printf("поисковый индекс: его записи не сходятся с текстами: %s\n",
                        index.postingsProblem.toLocal8Bit().constData());
        std::printf("построить его заново: quellary-archive index --rebuild %s\n",
                    file.toLocal8Bit().constData());
        return 1;
    } catch (const ArchiveError& e) {
        printError(file + QStringLiteral(": ") + e.message());
        return ExitStatus::ArchiveUnusable;
    }
}

// index [--rebuild] FILE: adds the search index to an archive made without it,
// or makes the removals bulk deletions left pending and indexes the rows
// waiting for it; with --rebuild, makes the index anew from the texts.
int indexCommand(const QStringList& args) {
    QString file;
    QStringList options;
    if (!fileAndOptions(args, {QStringLiteral("--rebuild")}, file, options))
        return usageError(QStringLiteral("index: нужен файл архива и, может быть, --rebuild"));
    try {
        // Opened for writing, unlike in check. The archive may still come back read-only without
        // an exception, hence the test that follows.
        auto archive = Archive::open(file);
        // Thrown inside the try so that the catch below reports it like a failure to open, with
        // the same status.
        if (archive->isReadOnly())
            throw ArchiveError(QStringLiteral("Архив открыт только для чтения (%1)")
                                   .arg(archive->readOnlyReason()));
        // Two cases go past this branch to the full build: an archive without an index, with or
        // without --rebuild, and one that has an index when --rebuild is given.
        if (archive->hasSearchIndex() && !options.contains(QLatin1String("--rebuild"))) {
            std::printf("поисковый индекс в архиве уже есть\n");
            // What bulk deletions left for the index to remove is removed now,
            // and the rows written since the last batch are indexed.
            const SearchIndexUpdate update =
                archive->updateSearchIndex(Archive::AllPendingIndexDeletes);
            // Zero counts stay unsaid: for an index that is up to date, the line above is the
            // whole output.
            if (update.removed > 0)
                std::printf("выполнено отложенных удалений из индекса: %lld\n",
                            static_cast<long long>(update.removed));
            if (update.indexed > 0)
                std::printf("внесено в индекс ждавших его сообщений: %lld\n",
                            static_cast<long long>(update.indexed));
            return 0;
        }
        std::printf("строю индекс, сообщений: %lld...\n", static_cast<long long>(archive->count()));
        // Standard output to a pipe or a file is buffered, so without the flush the announcement
        // could appear only after the build it announces.
        std::fflush(stdout);
        archive->createSearchIndex();
        return 0;
    } catch (const ArchiveError& e) {
        printError(file + QStringLiteral(": ") + e.message());
        return ExitStatus::ArchiveUnusable;
    }
}

} // namespace

// The commands return the exit status of the process and main passes it on. They are tried in
// turn, and create is what remains at the end, so a new command has to be handled before the test
// that rejects unknown names.
int main(int argc, char** argv) {
    // Must exist before arguments() is called and before a download uses its event loop and socket
    // notifier.
    QCoreApplication app(argc, argv);
    // The same names as the program's, so both find the same per-user folder.
    QCoreApplication::setOrganizationName(QStringLiteral("Quellary"));
    QCoreApplication::setApplicationName(QStringLiteral("Quellary"));
    // Drops the program name, so args[0] is the command; the other commands get mid(1) of this
    // list and see just their own arguments.
    const QStringList args = app.arguments().mid(1);
    // Recognised only when it stands alone: "--help create" falls through to the error for an
    // unknown command.
    if (args.size() == 1 &&
        (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h"))) {
        std::fputs(UsageText, stdout);
        return 0;
    }
    if (args.size() == 1 && args[0] == QLatin1String("--version")) {
        std::printf("%s %s\n", ArchiveToolName.toLocal8Bit().constData(), QUELLARY_VERSION);
        return 0;
    }
    // Has to come before the comparisons below, which read args[0] without a test; those above
    // check the size first.
    if (args.isEmpty())
        return usageError(QStringLiteral("не названа команда"));
    if (args[0] == QLatin1String("download"))
        return download(args.mid(1));
    // Unlike download and create, this branch does not prepare the program folder.
    if (args[0] == QLatin1String("export")) {
        QString error;
        const std::optional<CommandLineExport> options = ParseExportArguments(args.mid(1), error);
        if (!options)
            return usageError(error);
        return RunCommandLineExport(*options);
    }
    // Gets the raw arguments, since RunCommandLineStatus parses them and reports usage errors
    // itself.
    if (args[0] == QLatin1String("status"))
        return RunCommandLineStatus(args.mid(1));
    if (args[0] == QLatin1String("check"))
        return checkCommand(args.mid(1));
    if (args[0] == QLatin1String("index"))
        return indexCommand(args.mid(1));
    if (args[0] != QLatin1String("create"))
        return usageError(QStringLiteral("%1: неизвестная команда").arg(args[0]));
    // args still includes the command, so 2 means create and one FILE.
    if (args.size() != 2)
        return usageError(QStringLiteral("%1: нужен один аргумент, файл архива").arg(args[0]));
    // The name must tell the archive's forum: the forum list is that of the
    // program folder, which is made as the program would make it.
    if (const QString problem = PrepareProgramFolder(); !problem.isEmpty())
        printError(problem);
    // The name is checked before CreateNewArchive is called, and a bad one counts as an error in
    // the command line, not as a failure of the archive.
    if (const QString problem = ArchiveNameProblem(args[1]); !problem.isEmpty()) {
        printError(args[1] + QStringLiteral(": ") + problem);
        return ExitStatus::Usage;
    }
    if (const QString problem = CreateNewArchive(args[1]); !problem.isEmpty()) {
        printError(args[1] + QStringLiteral(": ") + problem);
        return ExitStatus::ArchiveUnusable;
    }
    return 0;
}
