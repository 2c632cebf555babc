/*
 * Makes an HTML page from an exported XML file in one of two ways. WriteHtmlPage applies an XSLT
 * stylesheet with libxslt; WriteOwnHtmlPage needs no stylesheet and writes a fixed layout while it
 * reads the messages. Both return the empty text on success and otherwise an error to show. Both
 * write through QSaveFile, so a failure before the commit leaves an earlier page at that path as
 * it was. The remaining functions work out the paths and supply the built-in stylesheet.
 */
#include "export/htmlpage.h"

#include "config/programfolder.h"
#include "text/codepage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QUrl>
#include <QXmlStreamReader>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <libxml/parser.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>
#include <memory>
#include <vector>

namespace quellary {

namespace {

// The messages libxml2 and libxslt report while one page is made.
QString* collected = nullptr;

// The libraries may report one error in several calls, so each piece is appended as it comes. A
// piece longer than 1023 bytes is cut to fit the buffer.
void collect(void*, const char* format, ...) {
    if (!collected)
        return;
    va_list args;
    va_start(args, format);
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    *collected += QString::fromUtf8(buffer);
}

// Sends the libraries' messages into one string for as long as the object lives. The target is a
// single global pointer, so scopes must not nest or overlap: the end of an inner one would stop
// the collecting for the outer one too.
class ErrorScope {
public:
    explicit ErrorScope(QString& into) {
        collected = &into;
        xmlSetGenericErrorFunc(nullptr, collect);
        xsltSetGenericErrorFunc(nullptr, collect);
    }
    ~ErrorScope() {
        // A null handler brings back the library's default one. The string belongs to the caller
        // and may go right after this, so nothing may keep pointing at it.
        xmlSetGenericErrorFunc(nullptr, nullptr);
        xsltSetGenericErrorFunc(nullptr, nullptr);
        collected = nullptr;
    }
};

// These deleters let unique_ptr release each library object with its own free function, on every
// early return as well. A null pointer is never passed to them.
struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct SheetFree {
    void operator()(xsltStylesheet* s) const { xsltFreeStylesheet(s); }
};
struct ContextFree {
    void operator()(xsltTransformContext* c) const { xsltFreeTransformContext(c); }
};
struct PrefsFree {
    void operator()(xsltSecurityPrefs* p) const { xsltFreeSecurityPrefs(p); }
};

// The url is not opened: it serves as the document's base address, against which relative
// references are resolved, and as the name in error messages. XML_PARSE_NONET keeps the parser
// from loading anything over the network.
xmlDoc* readDoc(const QByteArray& bytes, const QString& url) {
    return xmlReadMemory(bytes.constData(), int(bytes.size()), url.toUtf8().constData(), nullptr,
                         XML_PARSE_NONET);
}

QString failure(const QString& what, const QString& details) {
    const QString d = details.trimmed();
    return d.isEmpty() ? what : what + QStringLiteral(": ") + d;
}

} // namespace

QByteArray BuiltInStylesheet() {
    QFile file(QStringLiteral(":/export/message.xsl"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A file already there is never overwritten, so a user's edited stylesheet stays. Failure is not
// reported; the path then remains absent and the next call tries again.
void EnsureProgramStylesheet() {
    const QString path = ProgramFolder() + QStringLiteral("/message.xsl");
    if (QFileInfo::exists(path))
        return;
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(BuiltInStylesheet()) >= 0)
        file.commit();
}

// The reference in an XML file is a URL, where only the forward slash separates folders.
QString StylesheetHref(const QString& xsl) {
    QString href = xsl;
    href.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return href;
}

// Only a lower-case ".xml" is replaced: "a.xml" gives "a.htm", while "a.XML" gives "a.XML.htm".
QString HtmlPagePath(const QString& xmlPath) {
    QString path = xmlPath;
    if (path.endsWith(QLatin1String(".xml")))
        path.chop(4);
    return path + QStringLiteral(".htm");
}

// Tried in order: a file: URL, an absolute path, then a path relative to the XML file's folder,
// not to the current one. For "/out/t.xml" the href "../message.xsl" gives "/message.xsl".
QString StylesheetPath(const QString& href, const QString& xmlPath) {
    const QUrl url(href);
    if (url.isLocalFile())
        return url.toLocalFile();
    if (QDir::isAbsolutePath(href))
        return href;
    return QDir::cleanPath(QFileInfo(xmlPath).absolutePath() + QLatin1Char('/') + href);
}

QString WriteHtmlPage(const QString& xmlPath, const QByteArray& stylesheet,
                      const QString& stylesheetUrl, const QString& htmlPath) {
    QString errors;
    // Declared after the string, so that it is destroyed first and the handlers never outlive
    // their target.
    ErrorScope scope(errors);
    QFile xmlFile(xmlPath);
    if (!xmlFile.open(QIODevice::ReadOnly))
        return failure(QStringLiteral("Не удалось прочитать ") + xmlPath, xmlFile.errorString());
    const QByteArray xmlBytes = xmlFile.readAll();

    std::unique_ptr<xmlDoc, DocFree> sheetDoc(readDoc(stylesheet, stylesheetUrl));
    if (!sheetDoc)
        return failure(QStringLiteral("Таблица стилей не читается"), errors);
    std::unique_ptr<xsltStylesheet, SheetFree> sheet(xsltParseStylesheetDoc(sheetDoc.get()));
    if (!sheet)
        return failure(QStringLiteral("Таблица стилей не читается"), errors);
    // Without the release the document would be freed twice, here and with the stylesheet. It
    // comes after the null check because a failed parse leaves the document with the caller.
    sheetDoc.release(); // owned by the stylesheet now

    std::unique_ptr<xmlDoc, DocFree> doc(
        readDoc(xmlBytes, QUrl::fromLocalFile(QFileInfo(xmlPath).absoluteFilePath()).toString()));
    if (!doc)
        return failure(QStringLiteral("Файл XML не читается"), errors);

    // Declared after the stylesheet and the document it works on, so it is freed before them.
    std::unique_ptr<xsltTransformContext, ContextFree> context(
        xsltNewTransformContext(sheet.get(), doc.get()));
    std::unique_ptr<xsltSecurityPrefs, PrefsFree> prefs(xsltNewSecurityPrefs());
    if (!context || !prefs)
        return QStringLiteral("Не хватает памяти");
    // The stylesheet may not write files, create folders or use the network while it runs. Reading
    // local files is not in this list, so document() can still load them. The preferences must be
    // attached before the transformation starts.
    for (const xsltSecurityOption option : {XSLT_SECPREF_WRITE_FILE, XSLT_SECPREF_CREATE_DIRECTORY,
                                            XSLT_SECPREF_READ_NETWORK, XSLT_SECPREF_WRITE_NETWORK})
        xsltSetSecurityPrefs(prefs.get(), option, xsltSecurityForbid);
    xsltSetCtxtSecurityPrefs(prefs.get(), context.get());

    std::unique_ptr<xmlDoc, DocFree> result(
        xsltApplyStylesheetUser(sheet.get(), doc.get(), nullptr, nullptr, nullptr, context.get()));
    // A result alone does not prove success: xsl:message with terminate="yes" stops the run but
    // can leave a partial tree, and only the context's state shows it.
    if (!result || context->state != XSLT_STATE_OK)
        return failure(QStringLiteral("Преобразование не удалось"), errors);

    xmlChar* text = nullptr;
    int size = 0;
    // Saved by way of the stylesheet, so that its xsl:output settings, such as method and
    // encoding, take effect.
    if (xsltSaveResultToString(&text, &size, result.get(), sheet.get()) != 0)
        return failure(QStringLiteral("Преобразование не удалось"), errors);
    // An empty result leaves the pointer null with a successful return; the page is then empty.
    const QByteArray page(reinterpret_cast<const char*>(text), text ? size : 0);
    xmlFree(text);

    QSaveFile out(htmlPath);
    if (!out.open(QIODevice::WriteOnly) || out.write(page) != page.size() || !out.commit())
        return failure(QStringLiteral("Не удалось записать ") + htmlPath, out.errorString());
    return {};
}

QString WriteOwnHtmlPage(const QString& xmlPath, const QString& htmlPath) {
    QFile xmlFile(xmlPath);
    if (!xmlFile.open(QIODevice::ReadOnly))
        return failure(QStringLiteral("Не удалось прочитать ") + xmlPath, xmlFile.errorString());
    QSaveFile out(htmlPath);
    if (!out.open(QIODevice::WriteOnly))
        return failure(QStringLiteral("Не удалось записать ") + htmlPath, out.errorString());
    // Write results are not looked at here: QSaveFile remembers a write error, and the commit at
    // the end then fails.
    const auto put = [&](const QString& text) { out.write(text.toUtf8()); };
    const auto field = [](const QHash<QString, QString>& m, const char* name) {
        return m.value(QString::fromUtf8(name)).trimmed().toHtmlEscaped();
    };

    // The file is in Windows-1251, which Qt's XML reader need not know.
    QXmlStreamReader xml(FromCp1251(xmlFile.readAll()));
    std::vector<QString> chain; // the numbers from the thread's top to the last message
    bool headWritten = false;
    const auto writeHead = [&](const QString& title) {
        put(QStringLiteral(
                "<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"UTF-8\"/>\n"
                "<title>") +
            title +
            QStringLiteral("</title>\n<style>\nbody { font-family: sans-serif; margin: 1em 2em; }\n"
                           ".message { border-left: 1px solid #ccc; padding-left: 0.5em; }\n"
                           ".head { background: #eef; padding: 0.2em 0.5em; }\n"
                           ".subject { font-weight: bold; }\n"
                           ".text { white-space: pre-wrap; margin: 0.3em 0.5em 0.8em; }\n"
                           "</style>\n</head>\n<body>\n"));
        headWritten = true;
    };
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != u"MESSAGE")
            continue;
        QHash<QString, QString> m;
        // Reads the fields up to the end of MESSAGE. An element nested inside a field is an error
        // for readElementText; it ends the loops and is reported after them. A repeated field
        // keeps its last value.
        while (xml.readNextStartElement())
            m.insert(xml.name().toString(), xml.readElementText());
        const QString number = m.value(QStringLiteral("Код")).trimmed();
        if (number.isEmpty())
            continue;
        // The file lists the thread depth first: a reply's parent is on the
        // chain when it is in the file at all.
        const QString parent = m.value(QStringLiteral("Вответ")).trimmed();
        // Drops finished branches until the parent is last. With 10, 11 (reply to 10), 12 (reply
        // to 11) and 13 (reply to 10), the depths are 0, 1, 2 and 1: message 13 removes 12 and 11.
        // A parent not in the chain empties it, and the message starts at depth 0.
        while (!chain.empty() && chain.back() != parent)
            chain.pop_back();
        const qsizetype depth = qsizetype(chain.size());
        chain.push_back(number);
        // The head waits for the first numbered message, whose subject becomes the page title.
        // field() has escaped it already.
        if (!headWritten)
            writeHead(field(m, "Тема"));
        QString email = field(m, "АвторMail");
        if (!email.isEmpty())
            email = QStringLiteral(" <span class=\"email\">&lt;") + email +
                    QStringLiteral("&gt;</span>");
        // Each level indents by 1.5em, up to 40 levels or 60em, so that long threads stay on the
        // page. The text is escaped but, unlike the other fields, not trimmed, since the style
        // shows its spaces and line breaks.
        put(QStringLiteral("<div class=\"message\" id=\"m") + number.toHtmlEscaped() +
            QStringLiteral("\" style=\"margin-left: ") +
            QString::number(double(std::min<qsizetype>(depth, 40)) * 1.5) +
            QStringLiteral("em\">\n<div class=\"head\"><span class=\"subject\">") +
            field(m, "Тема") + QStringLiteral("</span> — <span class=\"author\">") +
            field(m, "Автор") + QStringLiteral("</span>") + email +
            QStringLiteral(", <span class=\"date\">") + field(m, "Дата") +
            QStringLiteral("</span></div>\n<div class=\"text\">") +
            m.value(QStringLiteral("Текст")).toHtmlEscaped() + QStringLiteral("</div>\n</div>\n"));
    }
    // Returning before the commit discards what was written so far.
    if (xml.hasError())
        return failure(QStringLiteral("Файл XML не читается"), xml.errorString());
    // A file without numbered messages still gives a complete page, with an empty title and body.
    if (!headWritten)
        writeHead(QString());
    put(QStringLiteral("</body>\n</html>\n"));
    if (!out.commit())
        return failure(QStringLiteral("Не удалось записать ") + htmlPath, out.errorString());
    return {};
}

} // namespace quellary
