/*
 * Makes the HTML page of an exported thread in one of two ways. WriteHtmlPage parses a stylesheet
 * and the XML file with libxml2, runs the transformation with libxslt and saves the serialized
 * result. WriteOwnHtmlPage instead reads the XML with Qt's stream reader and feeds each message to
 * an OwnHtmlPage, which builds the page in memory until write saves it. Both return an empty
 * string on success, and both save through QSaveFile, so a return before commit leaves an existing
 * page as it was.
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

// The libraries may report one error through several calls, so the pieces are joined as they come.
// One call contributes at most 1023 bytes; vsnprintf cuts the rest.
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

// Directs the libraries' messages into a string for as long as the object lives. The target is a
// single global and the destructor resets it to null rather than to an earlier value, so scopes
// must not nest or overlap.
class ErrorScope {
public:
    explicit ErrorScope(QString& into) {
        collected = &into;
        xmlSetGenericErrorFunc(nullptr, collect);
        xsltSetGenericErrorFunc(nullptr, collect);
    }
    ~ErrorScope() {
        // A null function restores the library's default handler.
        xmlSetGenericErrorFunc(nullptr, nullptr);
        xsltSetGenericErrorFunc(nullptr, nullptr);
        collected = nullptr;
    }
};

// These deleters let unique_ptr free the libraries' objects on every early return.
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

// Returns null when the bytes are not well-formed XML. The url is the base against which relative
// references are resolved, and XML_PARSE_NONET keeps the parser off the network.
xmlDoc* readDoc(const QByteArray& bytes, const QString& url) {
    return xmlReadMemory(bytes.constData(), int(bytes.size()), url.toUtf8().constData(), nullptr,
                         XML_PARSE_NONET);
}

// Library messages end in a line break, hence the trimming; without details the colon is left out
// too.
QString failure(const QString& what, const QString& details) {
    const QString d = details.trimmed();
    return d.isEmpty() ? what : what + QStringLiteral(": ") + d;
}

// QString::toHtmlEscaped (< > & and " as references), without a copy of a text
// that holds none of them, and with the runs between them copied whole.
QString escapedHtml(const QString& text) {
    const auto special = [](QChar c) { return c == u'<' || c == u'>' || c == u'&' || c == u'"'; };
    const auto first = std::find_if(text.begin(), text.end(), special);
    if (first == text.end())
        return text;
    QString out;
    out.reserve(text.size() + text.size() / 8 + 8);
    const QStringView view(text);
    // Start of the stretch not yet copied. For "a<b" the loop copies "a" and the reference at
    // index 1, sets run to 2, and the line after the loop adds "b".
    qsizetype run = 0;
    for (qsizetype i = first - text.begin(); i < text.size(); ++i) {
        const QChar c = text[i];
        if (!special(c))
            continue;
        out += view.sliced(run, i - run);
        out += c == u'<'   ? QLatin1String("&lt;")
               : c == u'>' ? QLatin1String("&gt;")
               : c == u'&' ? QLatin1String("&amp;")
                           : QLatin1String("&quot;");
        run = i + 1;
    }
    out += view.sliced(run);
    return out;
}

} // namespace

QByteArray BuiltInStylesheet() {
    QFile file(QStringLiteral(":/export/message.xsl"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void EnsureProgramStylesheet() {
    const QString path = ProgramFolder() + QStringLiteral("/message.xsl");
    // An existing file is left alone, so a stylesheet the user has edited survives.
    if (QFileInfo::exists(path))
        return;
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(BuiltInStylesheet()) >= 0)
        file.commit();
}

QString StylesheetHref(const QString& xsl) {
    QString href = xsl;
    href.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return href;
}

// The ending is matched with case: thread.xml gives thread.htm, but thread.XML gives
// thread.XML.htm.
QString HtmlPagePath(const QString& xmlPath) {
    QString path = xmlPath;
    if (path.endsWith(QLatin1String(".xml")))
        path.chop(4);
    return path + QStringLiteral(".htm");
}

QString StylesheetPath(const QString& href, const QString& xmlPath) {
    // A file URL is tried first, then an absolute path, then a path beside the XML file:
    // ../message.xsl for /a/b/t.xml gives /a/message.xsl.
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
    // Declared after errors, and so destroyed before it: the handlers never point at a dead
    // string.
    ErrorScope scope(errors);
    QFile xmlFile(xmlPath);
    if (!xmlFile.open(QIODevice::ReadOnly))
        return failure(QStringLiteral("Не удалось прочитать ") + xmlPath, xmlFile.errorString());
    const QByteArray xmlBytes = xmlFile.readAll();

    std::unique_ptr<xmlDoc, DocFree> sheetDoc(readDoc(stylesheet, stylesheetUrl));
    if (!sheetDoc)
        return failure(QStringLiteral("Таблица стилей не читается"), errors);
    // On failure the document still belongs to sheetDoc, which frees it; on success the stylesheet
    // frees it, so sheetDoc must let go or it would be freed twice.
    std::unique_ptr<xsltStylesheet, SheetFree> sheet(xsltParseStylesheetDoc(sheetDoc.get()));
    if (!sheet)
        return failure(QStringLiteral("Таблица стилей не читается"), errors);
    sheetDoc.release(); // owned by the stylesheet now

    std::unique_ptr<xmlDoc, DocFree> doc(
        readDoc(xmlBytes, QUrl::fromLocalFile(QFileInfo(xmlPath).absoluteFilePath()).toString()));
    if (!doc)
        return failure(QStringLiteral("Файл XML не читается"), errors);

    std::unique_ptr<xsltTransformContext, ContextFree> context(
        xsltNewTransformContext(sheet.get(), doc.get()));
    std::unique_ptr<xsltSecurityPrefs, PrefsFree> prefs(xsltNewSecurityPrefs());
    if (!context || !prefs)
        return QStringLiteral("Не хватает памяти");
    // Reading local files is not forbidden, so a stylesheet can still load them with document().
    // The context only points at these preferences, so they must live until the transformation has
    // run.
    for (const xsltSecurityOption option : {XSLT_SECPREF_WRITE_FILE, XSLT_SECPREF_CREATE_DIRECTORY,
                                            XSLT_SECPREF_READ_NETWORK, XSLT_SECPREF_WRITE_NETWORK})
        xsltSetSecurityPrefs(prefs.get(), option, xsltSecurityForbid);
    xsltSetCtxtSecurityPrefs(prefs.get(), context.get());

    std::unique_ptr<xmlDoc, DocFree> result(
        xsltApplyStylesheetUser(sheet.get(), doc.get(), nullptr, nullptr, nullptr, context.get()));
    // A transformation that was stopped or hit an error can still return a partial document, so
    // the state is checked as well.
    if (!result || context->state != XSLT_STATE_OK)
        return failure(QStringLiteral("Преобразование не удалось"), errors);

    xmlChar* text = nullptr;
    int size = 0;
    // Serializes by the stylesheet's own xsl:output settings, including the encoding, so the bytes
    // must be written unchanged.
    if (xsltSaveResultToString(&text, &size, result.get(), sheet.get()) != 0)
        return failure(QStringLiteral("Преобразование не удалось"), errors);
    const QByteArray page(reinterpret_cast<const char*>(text), text ? size : 0);
    xmlFree(text);

    QSaveFile out(htmlPath);
    if (!out.open(QIODevice::WriteOnly) || out.write(page) != page.size() || !out.commit())
        return failure(QStringLiteral("Не удалось записать ") + htmlPath, out.errorString());
    return {};
}

// Finds the depth from chain_ alone, so messages must come depth first. With 10, then 12 answering
// 10, 15 answering 12 and 16 answering 10, the chain before 16 is 10, 12, 15; 15 and 12 are
// dropped, 16 gets depth 1 and the chain becomes 10, 16. A parent not on the chain empties it,
// giving depth 0.
void OwnHtmlPage::add(const Message& m) {
    const QString number = m.number.trimmed();
    if (number.isEmpty())
        return;
    const auto field = [](const QString& value) { return escapedHtml(value.trimmed()); };
    // The thread comes depth first: a reply's parent is on the chain when it
    // is in the thread at all.
    const QString parent = m.replyTo.trimmed();
    while (!chain_.empty() && chain_.back() != parent)
        chain_.pop_back();
    const qsizetype depth = qsizetype(chain_.size());
    chain_.push_back(number);
    // The first message with a number gives the page its title.
    if (!headWritten_)
        writeHead(field(m.subject));
    page_ += u"<div class=\"message\" id=\"m";
    page_ += escapedHtml(number);
    page_ += u"\" style=\"margin-left: ";
    page_ += QString::number(double(std::min<qsizetype>(depth, 40)) * 1.5);
    page_ += u"em\">\n<div class=\"head\"><span class=\"subject\">";
    page_ += field(m.subject);
    page_ += u"</span> — <span class=\"author\">";
    page_ += field(m.author);
    page_ += u"</span>";
    if (const QString email = field(m.mail); !email.isEmpty()) {
        page_ += u" <span class=\"email\">&lt;";
        page_ += email;
        page_ += u"&gt;</span>";
    }
    page_ += u", <span class=\"date\">";
    page_ += field(m.date);
    page_ += u"</span></div>\n<div class=\"text\">";
    // Not trimmed, unlike the other fields: the style's pre-wrap shows leading spaces and line
    // breaks as they are.
    page_ += escapedHtml(m.text);
    page_ += u"</div>\n</div>\n";
}

// Inserts the title as it is, so the caller must have escaped it.
void OwnHtmlPage::writeHead(const QString& title) {
    page_ += u"<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"UTF-8\"/>\n<title>";
    page_ += title;
    page_ += u"</title>\n<style>\nbody { font-family: sans-serif; margin: 1em 2em; }\n"
             u".message { border-left: 1px solid #ccc; padding-left: 0.5em; }\n"
             u".head { background: #eef; padding: 0.2em 0.5em; }\n"
             u".subject { font-weight: bold; }\n"
             u".text { white-space: pre-wrap; margin: 0.3em 0.5em 0.8em; }\n"
             u"</style>\n</head>\n<body>\n";
    headWritten_ = true;
}

// Ends the page and commits it, so it is called once, after the last add. With no messages added
// it still writes a complete page with an empty title.
QString OwnHtmlPage::write(QSaveFile& out) {
    if (!headWritten_)
        writeHead(QString());
    page_ += u"</body>\n</html>\n";
    const QByteArray bytes = page_.toUtf8();
    if (out.write(bytes) != bytes.size() || !out.commit())
        return failure(QStringLiteral("Не удалось записать ") + out.fileName(), out.errorString());
    return {};
}

QString OwnHtmlPage::write(const QString& htmlPath) {
    QSaveFile out(htmlPath);
    if (!out.open(QIODevice::WriteOnly))
        return failure(QStringLiteral("Не удалось записать ") + htmlPath, out.errorString());
    return write(out);
}

QString WriteOwnHtmlPage(const QString& xmlPath, const QString& htmlPath) {
    QFile xmlFile(xmlPath);
    if (!xmlFile.open(QIODevice::ReadOnly))
        return failure(QStringLiteral("Не удалось прочитать ") + xmlPath, xmlFile.errorString());
    QSaveFile out(htmlPath);
    if (!out.open(QIODevice::WriteOnly))
        return failure(QStringLiteral("Не удалось записать ") + htmlPath, out.errorString());

    // The fields the page shows, by element name; the last of a name counts.
    OwnHtmlPage page;
    OwnHtmlPage::Message m;
    // Parallel to names below: the index of an element's name picks the field to fill, so both
    // lists must keep the same order.
    QString* const fields[] = {&m.number, &m.replyTo, &m.subject, &m.author,
                               &m.mail,   &m.date,    &m.text};
    static const QString names[] = {QStringLiteral("Код"),       QStringLiteral("Вответ"),
                                    QStringLiteral("Тема"),      QStringLiteral("Автор"),
                                    QStringLiteral("АвторMail"), QStringLiteral("Дата"),
                                    QStringLiteral("Текст")};
    // The file is in Windows-1251, which Qt's XML reader need not know.
    QXmlStreamReader xml(FromCp1251(xmlFile.readAll()));
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != u"MESSAGE")
            continue;
        // Clears what the previous message left, so a field missing here stays empty. The pointers
        // in fields remain valid because m is assigned in place.
        m = OwnHtmlPage::Message();
        // Stops at the end tag of this MESSAGE.
        while (xml.readNextStartElement()) {
            const auto f = std::find(std::begin(names), std::end(names), xml.name());
            // Read for unknown names too, since this moves the reader past the element's end tag.
            // A nested element inside a field raises an error, which is reported after the loop.
            QString value = xml.readElementText();
            if (f != std::end(names))
                *fields[f - std::begin(names)] = std::move(value);
        }
        page.add(m);
    }
    // Malformed XML also ends the loop, so this check must come before the write, or a page cut
    // short would be saved as whole.
    if (xml.hasError())
        return failure(QStringLiteral("Файл XML не читается"), xml.errorString());
    return page.write(out);
}

} // namespace quellary
