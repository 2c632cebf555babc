// quellary-gen: makes a large archive of made-up forum messages for benchmarks.
//   quellary-gen FILE N [--seed S] [--newest "yyyy-MM-dd HH:mm:ss"] [--years Y]

#include "archive/archive.h"
#include "generator/archivegen.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <cstdio>
#include <stdexcept>

using namespace quellary;

namespace {

// Prints the optional problem line and then the help, all to stderr. The result is the exit status
// 2, so main can end with "return usage(...)"; --help takes the same path and also exits with 2.
int usage(const QString& problem = {}) {
    if (!problem.isEmpty())
        std::fprintf(stderr, "quellary-gen: %s\n", problem.toLocal8Bit().constData());
    std::fprintf(stderr, "usage: quellary-gen FILE N [--seed S] [--newest \"yyyy-MM-dd HH:mm:ss\"] "
                         "[--years Y]\n"
                         "  FILE     the archive to create; it must not exist\n"
                         "  N        the number of messages, 1 or more\n"
                         "  --seed   the seed of the generator (default 1)\n"
                         "  --newest the date of the last message, local time (default now)\n"
                         "  --years  how many years the messages span (default 4)\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);

    QStringList positional;
    GeneratorOptions options;
    // An option consumes the argument after it through the extra ++i below, whatever it looks
    // like: in "--seed --help" the second word is taken as the seed and refused as a bad value. A
    // repeated option overwrites the earlier one.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h"))
            return usage();
        // Only a double dash marks an option, so "-5" is positional and can reach the parsing of N
        // as a negative number.
        if (!arg.startsWith(QLatin1String("--"))) {
            positional.push_back(arg);
            continue;
        }
        // Must come before args[++i], which would otherwise index past the end.
        if (i + 1 == args.size())
            return usage(QStringLiteral("%1 needs a value").arg(arg));
        const QString value = args[++i];
        // Each known option sets this from its parse, so the one check after the chain covers them
        // all.
        bool ok = false;
        if (arg == QLatin1String("--seed")) {
            options.seed = value.toULongLong(&ok);
        } else if (arg == QLatin1String("--years")) {
            options.years = value.toInt(&ok);
        } else if (arg == QLatin1String("--newest")) {
            options.newest = QDateTime::fromString(value, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            ok = options.newest.isValid();
        } else {
            return usage(QStringLiteral("unknown option %1").arg(arg));
        }
        if (!ok)
            return usage(QStringLiteral("bad value for %1: \"%2\"").arg(arg, value));
    }
    // With no positional arguments the help appears without a problem line.
    if (positional.size() != 2)
        return usage(positional.isEmpty() ? QString() : QStringLiteral("expected FILE and N"));
    bool ok = false;
    options.messages = positional[1].toLongLong(&ok);
    if (!ok)
        return usage(QStringLiteral("N is not a number: \"%1\"").arg(positional[1]));

    try {
        // Run before the archive is touched, so an unusable option ends as a usage error with
        // status 2, while an ArchiveError later gives 1.
        CheckGeneratorOptions(options);
    } catch (const std::invalid_argument& e) {
        return usage(QString::fromUtf8(e.what()));
    }

    QElapsedTimer timer;
    timer.start();
    // Tells the error path whether the cursor still stands on an unfinished progress line that
    // needs a newline first.
    bool progressShown = false;
    try {
        GenerateArchive(positional[0], options, [&](qint64 done) {
            // The carriage return redraws the count over the previous one.
            std::fprintf(stderr, "\r%lld / %lld messages", static_cast<long long>(done),
                         static_cast<long long>(options.messages));
            std::fflush(stderr);
            progressShown = true;
        });
    } catch (const ArchiveError& e) {
        std::fprintf(stderr, "%squellary-gen: %s\n", progressShown ? "\n" : "",
                     e.message().toLocal8Bit().constData());
        return 1;
    }
    // The leading newline leaves the progress line; elapsed() is in milliseconds, so 2500 prints
    // as 2.5 s.
    std::fprintf(stderr, "\n%s: %lld messages in %.1f s\n", positional[0].toLocal8Bit().constData(),
                 static_cast<long long>(options.messages), double(timer.elapsed()) / 1000.0);
    return 0;
}
