/*
 * Finds the desktop's default program for a file and starts it with that file as its one argument.
 * Control runs as a chain in which an empty string means failure: the file's type comes from one
 * run of an external tool, the desktop entry's id from a second, and the entry's command line is
 * then reduced to its program. Each step needs the result of the one before, so the first empty
 * result ends the chain and nothing is started. No state is kept between calls, so every call
 * repeats the lookup and blocks its caller meanwhile.
 */
#include "export/viewerlauncher.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace quellary {

namespace {

// Both limits apply per run of the tool: 2000 ms to start, 3000 to finish and up to 3000 more
// after a kill, so one run can block for about 8 seconds.
constexpr int StartTimeoutMs = 2000;
constexpr int RunTimeoutMs = 3000;
constexpr qint64 MaxDesktopFileBytes = 1 << 20;

// The first line of what "xdg-mime <args>" prints, or "" when it fails.
QString xdgMime(const QStringList& args) {
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QStringLiteral("xdg-mime"), args);
    if (!process.waitForStarted(StartTimeoutMs))
        return {};
    if (!process.waitForFinished(RunTimeoutMs)) {
        // The second wait lets the killed process end before its QProcess is destroyed.
        process.kill();
        process.waitForFinished(RunTimeoutMs);
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    const QString out = CutAtNul(QString::fromLocal8Bit(process.readAllStandardOutput()));
    return out.section(QLatin1Char('\n'), 0, 0).trimmed();
}

// The Exec value of the [Desktop Entry] group, with the string escapes of
// desktop files undone.
QString execValue(const QString& desktopFile) {
    QFile file(desktopFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(file.read(MaxDesktopFileBytes));
    bool inEntry = false;
    for (const QString& rawLine : text.split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Other groups, such as one for an extra action, can hold an Exec of their own, which
            // must not be taken.
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (!inEntry || eq < 0 || line.left(eq).trimmed() != QLatin1String("Exec"))
            continue;
        const QString value = line.mid(eq + 1).trimmed();
        QString out;
        for (qsizetype i = 0; i < value.size(); ++i) {
            // This is the first of two unescaping passes: \\$ becomes \$ here, and programOf then
            // turns that into $ inside quotes. A lone backslash at the end is kept.
            if (value[i] != u'\\' || i + 1 == value.size()) {
                out += value[i];
                continue;
            }
            const QChar e = value[++i];
            out += e == u's' ? QChar(u' ') : e == u't' ? QChar(u'\t') : e;
        }
        return out;
    }
    return {};
}

// The program of an Exec value: its first word, a quoted one unquoted.
QString programOf(const QString& exec) {
    QString program;
    if (exec.startsWith(QLatin1Char('"'))) {
        for (qsizetype i = 1; i < exec.size(); ++i) {
            if (exec[i] == u'"')
                return program;
            if (exec[i] == u'\\' && i + 1 < exec.size())
                ++i;
            program += exec[i];
        }
        return {}; // no closing quote
    }
    // Arguments and field codes are dropped: "viewer %U" gives "viewer".
    for (const QChar c : exec) {
        if (c.isSpace())
            break;
        program += c;
    }
    return program;
}

} // namespace

QString CutAtNul(const QString& text) {
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    return nul < 0 ? text : text.left(nul);
}

QString FindExec(const QString& path) {
    if (path.isEmpty())
        return {};
    // An absolute path, so that no path reads as an option of xdg-mime.
    const QString type = xdgMime({QStringLiteral("query"), QStringLiteral("filetype"),
                                  QFileInfo(path).absoluteFilePath()})
                             .section(QLatin1Char(';'), 0, 0)
                             .trimmed();
    // A space means the output is a message, not a MIME type.
    if (type.isEmpty() || type.contains(QLatin1Char(' ')))
        return {};
    const QString desktop = xdgMime({QStringLiteral("query"), QStringLiteral("default"), type});
    // A desktop file id, never a path.
    if (!desktop.endsWith(QLatin1String(".desktop")) || desktop.contains(QLatin1Char('/')))
        return {};
    const QString file = QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                                QStringLiteral("applications/") + desktop);
    if (file.isEmpty())
        return {};
    return programOf(execValue(file));
}

bool StartAssociatedProgram(const QString& path) {
    const QString program = FindExec(path);
    return !program.isEmpty() && QProcess::startDetached(program, {path});
}

} // namespace quellary
