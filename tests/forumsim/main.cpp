// quellary-forumsim: the forum simulator as a program, for the demo and the
// benchmarks. Serves until SIGINT or SIGTERM.

#include "forumsim/forumsimulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

using namespace quellary::forumsim;

namespace {

// Turns the command line into an Options value, builds one ForumSimulator from it, applies the
// missing numbers and faults through the simulator's setters, then listens and runs the Qt event
// loop. The Apply functions parse one option text each and share ForumsNamed and Number, which end
// the program through Fail on bad input, so their callers need no error path. This socket pair
// links the signal handler to the event loop: OnSignal writes to end 1, and a notifier in main
// reads end 0 and quits. It must exist before the handlers are installed.
int signalPipe[2] = {-1, -1};

// Runs in signal context, where Qt calls and most library calls are not allowed, so it does no
// more than write(), which is. The byte's value carries no meaning; its arrival wakes the event
// loop, which then quits in normal context. The result is ignored because a handler could do
// nothing useful about a failure.
void OnSignal(int) {
    const char c = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &c, 1);
}

// Being noreturn lets ForumsNamed end with a call to it instead of a return. std::exit does not
// unwind the stack, so main's locals, such as the simulator, are not destroyed on this path. The
// text goes to stderr, which leaves stdout to the listening line.
[[noreturn]] void Fail(const QString& text) {
    std::fprintf(stderr, "quellary-forumsim: %s\n", qPrintable(text));
    std::exit(2);
}

const char* const ForumNames = "vtr, kmb-an, bekt, plimek, zavlin or lun_bekt";
// Text for the help and the error messages alone; FaultFromName decides what is accepted. A kind
// added there has to be added here as well, or users won't see it listed.
const char* const FaultNames =
    "empty, stall, drop, huge, 404, notavailable, nomarkers, 502, proxyreport, 404code, "
    "cannotfind, servernotfound, 503, 429, 500, 410, 301, 302, elsewhere, 304, "
    "utf8header, utf8meta or undeclared";

// A source key ("kmb" too); every forum for an empty text.
QList<Forum> ForumsNamed(const QString& name) {
    // An option without a forum part arrives here as an empty text, so callers can loop over the
    // result in the same way for one forum or for every one.
    if (name.isEmpty()) {
        QList<Forum> all;
        // Relies on the Forum enumerators being numbered from 0 to ForumCount - 1 without gaps.
        for (int i = 0; i < ForumCount; ++i)
            all.append(Forum(i));
        return all;
    }
    Forum forum;
    if (ForumFromKey(name, forum))
        return {forum};
    Fail(QStringLiteral("unknown forum '%1' (%2)").arg(name, QLatin1String(ForumNames)));
}

// Accepts a decimal 32-bit number with optional spaces around it: " 12 " gives 12, while an empty
// text, "12x" and 2147483648 (one above the maximum) end the program. `what` is the option's name
// for the message.
qint32 Number(const QString& text, const char* what) {
    bool ok = false;
    const qint32 n = text.trimmed().toInt(&ok);
    if (!ok)
        Fail(QStringLiteral("%1: '%2' is not a number").arg(QLatin1String(what), text));
    return n;
}

// "[FORUM:]N[-M][=404|=na]", comma-separated; without a kind, the seed's kind.
void ApplyMissing(ForumSimulator& sim, const QString& list) {
    for (QString item : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        item = item.trimmed();
        QString forum;
        // The forum is cut off first because a key may itself contain a dash: in
        // "kmb-an:10-12=404" the dash of "kmb-an" must not be taken for the range. What remains,
        // "10-12=404", is then split at '=' into kind "404" and item "10-12", and at the dash into
        // first 10 and last 12.
        if (const qsizetype colon = item.indexOf(QLatin1Char(':')); colon >= 0) {
            forum = item.left(colon);
            item = item.mid(colon + 1);
        }
        QString kind;
        if (const qsizetype eq = item.indexOf(QLatin1Char('=')); eq >= 0) {
            kind = item.mid(eq + 1).toLower();
            item = item.left(eq);
        }
        // The search starts at index 1, so a leading minus sign stays part of the number instead
        // of splitting off an empty first half.
        const qsizetype dash = item.indexOf(QLatin1Char('-'), 1);
        const qint32 first = Number(dash < 0 ? item : item.left(dash), "--missing");
        const qint32 last = dash < 0 ? first : Number(item.mid(dash + 1), "--missing");
        for (const Forum f : ForumsNamed(forum)) {
            // The counter is 64 bits wide so that a range ending at 2147483647 terminates; a
            // 32-bit one would overflow when stepping past it. A range whose end is below its
            // start sets nothing.
            for (qint64 n = first; n <= last; ++n) {
                // The seed's kind is the starting value and stays when the item names no kind;
                // "404" or "na" replaces it.
                Missing m = sim.seededKind(f, qint32(n));
                if (kind == QLatin1String("404"))
                    m = Missing::NotFound404;
                else if (kind == QLatin1String("na"))
                    m = Missing::NotAvailable;
                else if (!kind.isEmpty())
                    Fail(QStringLiteral("--missing: unknown kind '%1' (404 or na)").arg(kind));
                sim.setMissing(f, qint32(n), m);
            }
        }
    }
}

// "FORUM:N", FORUM a source key. Set before the simulator is made, since the
// dates of --recent-from depend on it.
void ApplyNewest(Options& options, const QString& text) {
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    // Rejects a text without a colon (-1) and also one that starts with it (0), since an empty
    // name would make ForumsNamed return every forum. "kmb-an:500" has its colon at 6 and passes.
    if (colon <= 0)
        Fail(QStringLiteral("--newest: '%1' is not FORUM:N").arg(text));
    const qint32 n = Number(text.mid(colon + 1), "--newest");
    for (const Forum f : ForumsNamed(text.left(colon)))
        NewestOption(options, f) = n;
}

// "[FORUM:]N": the forum's numbers from N on are dated in the last days.
void ApplyRecentFrom(Options& options, const QString& text) {
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    // Without a colon the whole text is the number and the forum name below is empty, so "900"
    // applies to every forum and "bekt:900" to one.
    const qint32 n = Number(colon < 0 ? text : text.mid(colon + 1), "--recent-from");
    if (n < 1)
        Fail(QStringLiteral("--recent-from: '%1' is not a message number").arg(text));
    for (const Forum f : ForumsNamed(colon < 0 ? QString() : text.left(colon)))
        options.recentFrom[std::size_t(f)] = n;
}

// "[FORUM:]N[-M]:KIND[:TIMES]", N a message number (N-M every number from N to
// M), "index" or (lun_bekt) "author".
void ApplyFault(ForumSimulator& sim, const QString& text) {
    QStringList parts = text.split(QLatin1Char(':'));
    QString forum;
    // The first part counts as a forum unless it is empty, starts with a digit or a minus, or is
    // one of the words "index" and "author". "kmb-an:7-9:503:2" gives the forum "kmb-an" and
    // leaves "7-9", "503" and "2"; "7:stall" keeps both of its parts. After this step parts[0] is
    // the target, parts[1] the kind and parts[2] the optional count.
    if (!parts.isEmpty() && !parts.first().isEmpty() && !parts.first()[0].isDigit() &&
        parts.first() != QLatin1String("index") && parts.first() != QLatin1String("author") &&
        !parts.first().startsWith(QLatin1Char('-')))
        forum = parts.takeFirst();
    if (parts.size() < 2 || parts.size() > 3)
        Fail(QStringLiteral("--fault: '%1' is not [FORUM:]N[-M]:KIND[:TIMES]").arg(text));
    const Fault fault = FaultFromName(parts[1]);
    if (fault == Fault::None)
        Fail(QStringLiteral("--fault: unknown kind '%1' (%2)")
                 .arg(parts[1], QLatin1String(FaultNames)));
    const int times = parts.size() == 3 ? Number(parts[2], "--fault") : -1;
    // Author pages belong to one forum, so this case is settled before the loop over forums, and
    // an omitted forum means lun_bekt here, not every forum.
    if (parts[0] == QLatin1String("author")) {
        if (!forum.isEmpty() && forum != QLatin1String("lun_bekt"))
            Fail(QStringLiteral("--fault: only lun_bekt has author pages"));
        sim.setAuthorPageFault(fault, times);
        return;
    }
    for (const Forum f : ForumsNamed(forum)) {
        if (parts[0] == QLatin1String("index")) {
            sim.setIndexFault(f, fault, times);
            continue;
        }
        const qsizetype dash = parts[0].indexOf(QLatin1Char('-'), 1);
        const qint32 first = Number(dash < 0 ? parts[0] : parts[0].left(dash), "--fault");
        const qint32 last = dash < 0 ? first : Number(parts[0].mid(dash + 1), "--fault");
        // Each number gets its own setFault call with the full count: "7-9:503:2" passes 2 for 7,
        // for 8 and for 9. The 64-bit counter serves the same purpose as in ApplyMissing.
        for (qint64 n = first; n <= last; ++n)
            sim.setFault(f, qint32(n), fault, times);
    }
}

} // namespace

// The order matters: options that shape the generator go into Options before the simulator is
// constructed, the missing numbers and faults need the constructed simulator, and the signal
// handlers are in place before the port is announced.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quellary-forumsim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Serves the Vantoria forum, the analysts' forum and the four forums of forum.ini on "
        "127.0.0.1 from a seeded generator. Vantoria: http://127.0.0.1:PORT/forum-2/messages/"
        "N.html and /forum-2/data.txt. The analysts' forum: with 127.0.0.1:PORT as the HTTP "
        "proxy, http://an.kmb-forums.invalid/ and /default.asp?action=view&id=N&returnpage=0. "
        "bekt, lun_bekt: http://127.0.0.1:PORT/KEY/msg/N.html (KOI8-R); plimek, zavlin: "
        "/KEY/msg/N.shtml; lun_bekt's author pages: /lun_bekt/author/NAME.html, NAME's "
        "letters in KOI8-R percent-encoding."));
    parser.addHelpOption();
    const QCommandLineOption port({QStringLiteral("port")},
                                  QStringLiteral("Port to listen on; 0 picks a free one."),
                                  QStringLiteral("P"), QStringLiteral("0"));
    const QCommandLineOption seed({QStringLiteral("seed")}, QStringLiteral("Generator seed."),
                                  QStringLiteral("S"), QStringLiteral("1"));
    const QCommandLineOption vtrNewest({QStringLiteral("vtr-newest")},
                                       QStringLiteral("Newest Vantoria message number."),
                                       QStringLiteral("N"));
    const QCommandLineOption kmbNewest({QStringLiteral("kmb-newest")},
                                       QStringLiteral("Newest analysts' forum message number."),
                                       QStringLiteral("N"));
    const QCommandLineOption newest(
        {QStringLiteral("newest")},
        QStringLiteral("Newest message number of a forum: FORUM:N (FORUM vtr, kmb-an, bekt, "
                       "plimek, zavlin or lun_bekt). Repeatable."),
        QStringLiteral("FORUM:N"));
    const QCommandLineOption missing(
        {QStringLiteral("missing")},
        QStringLiteral("Numbers without a message: [FORUM:]N[-M][=404|=na],... (FORUM a "
                       "source key; every forum when left out; na: the forum's own page, "
                       "bekt's template)."),
        QStringLiteral("LIST"));
    const QCommandLineOption missingShare(
        {QStringLiteral("missing-share")},
        QStringLiteral("Share of numbers the seed leaves without a message (default 0.02)."),
        QStringLiteral("X"));
    // The kinds in the help come from FaultNames through %1, so the help and the error for an
    // unknown kind list the same names.
    const QCommandLineOption fault(
        {QStringLiteral("fault")},
        QStringLiteral("A fault: [FORUM:]N[-M]:KIND[:TIMES], N a number (N-M the numbers from N "
                       "to M), 'index' or 'author' (lun_bekt's author pages); KIND %1. 503, "
                       "429 (with Retry-After), 500 and 410 send the message's own page with "
                       "that status; 301 (absolute Location) and 302 (Location of the path "
                       "alone) redirect to the forum's newest message on this server; "
                       "elsewhere redirects to the same path on --redirect-host; 304 comes "
                       "without a Location; utf8header "
                       "sends the page in UTF-8 with the charset in the Content-Type only, "
                       "utf8meta in UTF-8 with the charset in a <meta> only, undeclared in the "
                       "forum's own code page with no charset anywhere. Repeatable.")
            .arg(QLatin1String(FaultNames)),
        QStringLiteral("FAULT"));
    const QCommandLineOption redirectHost(
        {QStringLiteral("redirect-host")},
        QStringLiteral("Host (and :port) that the 'elsewhere' fault redirects to (default "
                       "moved-forum.invalid)."),
        QStringLiteral("HOST"));
    const QCommandLineOption retryAfter(
        {QStringLiteral("retry-after")},
        QStringLiteral("The Retry-After that 429 and 503 send: seconds or an HTTP date; an "
                       "empty value sends none (default: 120 with 429, none with 503)."),
        QStringLiteral("VALUE"));
    const QCommandLineOption basePath({QStringLiteral("base-path")},
                                      QStringLiteral("Vantoria base path (default /forum-2)."),
                                      QStringLiteral("PATH"));
    const QCommandLineOption baseDomain(
        {QStringLiteral("base-domain")},
        QStringLiteral("Base domain of the analysts' forum (default kmb-forums.invalid)."),
        QStringLiteral("DOMAIN"));
    const QCommandLineOption vtrHost(
        {QStringLiteral("vtr-host")},
        QStringLiteral("Another host name that serves Vantoria (besides 127.0.0.1, localhost "
                       "and vantoria-forum.invalid). Repeatable."),
        QStringLiteral("HOST"));
    const QCommandLineOption oddFront(
        {QStringLiteral("odd-front-page")},
        QStringLiteral("Write front-page links in capitals and with spaced numbers."));
    const QCommandLineOption hugeBytes({QStringLiteral("huge-bytes")},
                                       QStringLiteral("Size of a huge body (default 100 MiB)."),
                                       QStringLiteral("BYTES"));
    const QCommandLineOption recentFrom(
        {QStringLiteral("recent-from")},
        QStringLiteral("Date a forum's numbers from N on in the last %1 days, its newest "
                       "number now, instead of in 2001 and after: [FORUM:]N (every forum "
                       "when left out). Repeatable. For a demo whose download finds new "
                       "messages.")
            .arg(ForumGenerator::RecentDays),
        QStringLiteral("FORUM:N"));
    parser.addOptions({port, seed, vtrNewest, kmbNewest, newest, missing, missingShare, fault,
                       redirectHost, retryAfter, basePath, baseDomain, vtrHost, oddFront, hugeBytes,
                       recentFrom});
    // Handles --help and unknown options by itself and exits the process in those cases, so the
    // code below sees a command line that parsed.
    parser.process(app);

    Options options;
    bool ok = false;
    // The option's default of "1" makes this conversion succeed when --seed is not given, so no
    // isSet test is needed. Options without a default are tested with isSet below, which leaves
    // the values that Options starts with untouched.
    options.seed = parser.value(seed).toULongLong(&ok);
    if (!ok)
        Fail(QStringLiteral("--seed: '%1' is not a number").arg(parser.value(seed)));
    if (parser.isSet(vtrNewest))
        options.vtrNewest = Number(parser.value(vtrNewest), "--vtr-newest");
    if (parser.isSet(kmbNewest))
        options.kmbNewest = Number(parser.value(kmbNewest), "--kmb-newest");
    if (parser.isSet(missingShare)) {
        options.missingShare = parser.value(missingShare).toDouble(&ok);
        if (!ok || options.missingShare < 0 || options.missingShare > 1)
            Fail(QStringLiteral("--missing-share: a number from 0 to 1"));
    }
    if (parser.isSet(basePath))
        options.vtrBasePath = parser.value(basePath);
    if (parser.isSet(baseDomain))
        options.kmbBaseDomain = parser.value(baseDomain);
    // Appends to the list instead of replacing it, so host names already in Options keep working.
    options.vtrHosts += parser.values(vtrHost);
    options.oddFrontPage = parser.isSet(oddFront);
    if (parser.isSet(hugeBytes)) {
        options.hugeBytes = parser.value(hugeBytes).toLongLong(&ok);
        if (!ok || options.hugeBytes < 0)
            Fail(QStringLiteral("--huge-bytes: a number of bytes"));
    }
    const int portNumber = Number(parser.value(port), "--port");
    // Checked while still an int, because the later cast to quint16 would wrap: 65536 would become
    // 0, which asks for a free port instead of failing.
    if (portNumber < 0 || portNumber > 65535)
        Fail(QStringLiteral("--port: 0 to 65535"));

    for (const QString& item : parser.values(newest))
        ApplyNewest(options, item);
    for (const QString& item : parser.values(recentFrom))
        ApplyRecentFrom(options, item);

    ForumSimulator sim(options);
    // Tests isSet and not the value, since an empty value is meaningful: it asks for no
    // Retry-After header, while leaving the option out keeps the defaults for each status.
    if (parser.isSet(retryAfter))
        sim.setRetryAfter(parser.value(retryAfter).toUtf8());
    if (parser.isSet(redirectHost))
        sim.setRedirectHost(parser.value(redirectHost));
    // value() returns the last occurrence, so several ranges belong in one comma-separated list;
    // --fault below is read with values() and can be repeated.
    if (parser.isSet(missing))
        ApplyMissing(sim, parser.value(missing));
    for (const QString& item : parser.values(fault))
        ApplyFault(sim, item);

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        Fail(QStringLiteral("cannot create the signal pipe"));
    // Watches the reading end from the event loop. A signal that comes before exec() is not lost:
    // its byte waits in the socket and activates the notifier once the loop runs.
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [] {
        char c;
        // The byte has to be taken out, because the notifier keeps firing as long as the socket is
        // readable.
        [[maybe_unused]] const ssize_t got = ::read(signalPipe[0], &c, 1);
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by the signal are resumed where the system supports it, instead of
    // failing with EINTR in code that may not expect that.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    if (!sim.listen(quint16(portNumber)))
        Fail(QStringLiteral("cannot listen on 127.0.0.1:%1").arg(portNumber));
    // Printed after listen() succeeds, with the port really in use, so a script that passed --port
    // 0 can read the chosen one here and connect at once.
    std::printf("listening on 127.0.0.1:%u\n", unsigned(sim.port()));
    // stdout is usually fully buffered when it goes to a pipe; without the flush a waiting reader
    // might not see the line while the server runs.
    std::fflush(stdout);
    std::fprintf(stderr,
                 "Vantoria: %s/messages/N.html, %s/data.txt (newest %d)\n"
                 "analysts' forum: HTTP proxy 127.0.0.1:%u, http://%s/ (newest %d)\n",
                 qPrintable(sim.vtrBaseUrl()), qPrintable(sim.vtrBaseUrl()), sim.newest(Forum::Vtr),
                 unsigned(sim.port()), qPrintable(sim.kmbHost()), sim.newest(Forum::Kmb));
    // Prints the address and suffix under the key names of forum.ini, so they can be copied into a
    // client's configuration.
    for (const Forum f : {Forum::Bekt, Forum::Plimek, Forum::Zavlin, Forum::LunBekt})
        std::fprintf(stderr, "%s: URL=%s URLSFX=%s (newest %d, %s)\n", qPrintable(ForumKey(f)),
                     qPrintable(sim.configuredUrl(f)),
                     qPrintable(ForumSimulator::configuredUrlSuffix(f)), sim.newest(f),
                     IsKoiForum(f) ? "KOI8-R" : "Windows-1251");
    std::fprintf(stderr, "lun_bekt: URL1=%s URLSFX1=%s\n", qPrintable(sim.authorPageUrl()),
                 qPrintable(ForumSimulator::authorPageUrlSuffix()));

    const int rc = app.exec();
    // Closes the simulator while the application object still exists; the locals are then
    // destroyed in reverse order, the notifier and the simulator before app.
    sim.close();
    return rc;
}
