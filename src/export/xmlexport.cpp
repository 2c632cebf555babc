#include "export/xmlexport.h"

#include "config/forumini.h"
#include "config/log.h"
#include "config/programfolder.h"
#include "config/prompter.h"
#include "export/htmlpage.h"
#include "export/viewerlauncher.h"
#include "text/codepage.h"
#include "text/textutil.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUrl>
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

namespace quellary {

namespace {

const QString CrLf = QStringLiteral("\r\n");
const QString CdataOpen = QStringLiteral("<![CDATA[");
const QString CdataClose = QStringLiteral("]]>");
const QString ViewerNotStarted = QStringLiteral("Не удалось запустить программу просмотра");

// A failure of the export itself, with a description for the user.
class ExportError : public std::runtime_error {
public:
    explicit ExportError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

QString describe(const std::exception& e) {
    if (const auto* a = dynamic_cast<const ArchiveError*>(&e))
        return a->message();
    if (const auto* x = dynamic_cast<const ExportError*>(&e))
        return x->message();
    return QString::fromUtf8(e.what());
}

// The switches an export reads from forum.ini, read once for the whole of it:
// a read at every message and at every log line cost the export many times
// its writing.
struct Switches {
    bool log = false;
    int width = 80;
    static Switches read() { return {GetIsLog(), GetLineSize()}; }
};

// WriteLog, when the log is on.
void logged(const Switches& switches, const QString& text) {
    if (switches.log)
        WriteLog(text);
}

void writeLine(QIODevice& out, const QString& text) {
    QByteArray bytes = ToCp1251(text);
    bytes += "\r\n";
    if (out.write(bytes) != bytes.size())
        throw ExportError(out.errorString());
}

// Characters XML 1.0 allows in no form, not even as a reference.
bool isForbiddenInXml(char16_t c) {
    if (c < 0x20)
        return c != 0x09 && c != 0x0A && c != 0x0D;
    return c == 0xFFFE || c == 0xFFFF || QChar::isSurrogate(c);
}

// One character of a text as it goes into the file: written as it is, or as a
// reference to `codePoint` (the character itself when the code page lacks it,
// U+FFFD for one XML forbids).
struct FileChar {
    qsizetype length; // UTF-16 units taken from the text
    bool plain;
    char32_t codePoint;
};

FileChar fileCharAt(const QString& s, qsizetype i) {
    const char16_t c = s[i].unicode();
    // ASCII and the Russian letters: the code page has them all.
    if ((c >= 0x20 && c < 0x80) || (c >= 0x410 && c <= 0x44F))
        return {1, true, c};
    if (QChar::isHighSurrogate(c) && i + 1 < s.size() && s[i + 1].isLowSurrogate())
        return {2, false, QChar::surrogateToUcs4(c, s[i + 1].unicode())};
    if (isForbiddenInXml(c))
        return {1, false, 0xFFFD};
    return {1, IsCp1251Encodable(QChar(c)), c};
}

void appendReference(QString& out, char32_t codePoint) {
    out += QStringLiteral("&#") + QString::number(codePoint) + QLatin1Char(';');
}

// The text as one or more CDATA sections: a "]]>" inside is split across two
// sections, and each reference stands between sections. Runs of characters
// written as they are go in whole.
QString cdata(const QString& text) {
    QString out;
    out.reserve(text.size() + CdataOpen.size() + CdataClose.size());
    out += CdataOpen;
    bool open = true;
    const QStringView view(text);
    qsizetype run = 0; // where the characters not yet put in begin
    const auto flushRun = [&](qsizetype end) {
        if (end > run) {
            if (!open)
                out += CdataOpen;
            open = true;
            out += view.sliced(run, end - run);
        }
    };
    for (qsizetype i = 0; i < text.size();) {
        if (text[i] == u']' && view.sliced(i).startsWith(CdataClose)) {
            flushRun(i);
            if (!open)
                out += CdataOpen;
            out += QStringLiteral("]]]]><![CDATA[>");
            open = true;
            i += CdataClose.size();
            run = i;
            continue;
        }
        const FileChar c = fileCharAt(text, i);
        if (!c.plain) {
            flushRun(i);
            if (open)
                out += CdataClose;
            open = false;
            appendReference(out, c.codePoint);
            run = i + c.length;
        }
        i += c.length;
    }
    flushRun(text.size());
    if (open)
        out += CdataClose;
    return out;
}

// The text as character data outside CDATA.
QString escaped(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const FileChar c = fileCharAt(text, i);
        if (!c.plain)
            appendReference(out, c.codePoint);
        else if (text[i] == u'&')
            out += QStringLiteral("&amp;");
        else if (text[i] == u'<')
            out += QStringLiteral("&lt;");
        else if (text[i] == u'>')
            out += QStringLiteral("&gt;");
        else
            out += text[i];
        i += c.length;
    }
    return out;
}

// XML 1.0 name characters of the Basic Multilingual Plane, ':' left out so
// that namespace-aware readers accept the name too.
bool isNameStartChar(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
           (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD);
}

bool isNameChar(char16_t c) {
    return isNameStartChar(c) || c == u'-' || c == u'.' || (c >= u'0' && c <= u'9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || c == 0x203F || c == 0x2040;
}

// The element of a field. The archive's own columns are valid names already;
// a column added to a file by other means could hold any text, so whatever
// no element name may hold becomes "_".
QString makeElementName(const QString& fieldName) {
    QString name = MakeTagName(fieldName);
    for (QChar& c : name) {
        if (!isNameChar(c.unicode()) || !IsCp1251Encodable(c))
            c = u'_';
    }
    if (name.isEmpty() || !isNameStartChar(name[0].unicode()))
        name.prepend(u'_');
    return name;
}

// A field's value before it is written as character data: wrapped text, the
// date's day, the number's digits; "" for no value.
// Whether `text` reads as a date in the form "yyyy-MM-dd"; the usual
// four-two-two digits are read by hand, anything else by QDate.
bool isDay(const QString& text) {
    const auto digits = [&](qsizetype from, qsizetype count) {
        int value = 0;
        for (qsizetype i = from; i < from + count; ++i) {
            const char16_t c = text[i].unicode();
            if (c < u'0' || c > u'9')
                return -1;
            value = value * 10 + (c - u'0');
        }
        return value;
    };
    if (text.size() == 10 && text[4] == u'-' && text[7] == u'-') {
        const int y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
        if (y >= 0 && m >= 0 && d >= 0)
            return QDate(y, m, d).isValid();
    }
    return QDate::fromString(text, QStringLiteral("yyyy-MM-dd")).isValid();
}

// The same, remembered: a thread's records have the same few columns.
QString elementName(const QString& fieldName) {
    thread_local QHash<QString, QString> names;
    const auto it = names.constFind(fieldName);
    if (it != names.cend())
        return *it;
    return names.insert(fieldName, makeElementName(fieldName)).value();
}

QString plainValue(const ArchiveField& field, int width) {
    if (field.value.isNull())
        return {};
    const QString text = field.value.toString();
    if (field.kind == ArchiveField::Kind::Text)
        return WrapText(TrimSpaces(text), width);
    if (field.kind == ArchiveField::Kind::Date) {
        // The stored "yyyy-mm-dd hh:mm:ss" without its time of day; a text that
        // is no such date is written as it is.
        const QString day = text.left(10);
        if (isDay(day))
            return day;
    }
    return text;
}

QString fieldValue(const ArchiveField& field, const QString& plain) {
    return field.kind == ArchiveField::Kind::Text ? cdata(plain) : escaped(plain);
}

// What a reader of the file gets for a value written by cdata() or escaped():
// a character XML forbids reads as U+FFFD, and a line end (CR LF, or CR
// alone) as LF, as XML parsers read line ends.
QString readBack(const QString& plain) {
    const auto special = [](char16_t c) {
        return c == u'\r' || QChar::isSurrogate(c) || isForbiddenInXml(c);
    };
    const QStringView view(plain);
    qsizetype i = 0;
    while (i < view.size() && !special(view[i].unicode()))
        ++i;
    if (i == view.size())
        return plain;
    QString out;
    out.reserve(plain.size());
    qsizetype run = 0; // where the characters not yet put in begin
    for (; i < view.size(); ++i) {
        const char16_t c = view[i].unicode();
        if (!special(c))
            continue;
        if (QChar::isHighSurrogate(c) && i + 1 < view.size() && view[i + 1].isLowSurrogate()) {
            ++i; // a pair is a character like any other
            continue;
        }
        out += view.sliced(run, i - run);
        if (c == u'\r') {
            out += u'\n';
            if (i + 1 < view.size() && view[i + 1] == u'\n')
                ++i;
        } else {
            out += QChar(0xFFFD);
        }
        run = i + 1;
    }
    out += view.sliced(run);
    return out;
}

// The program's page of the thread, made from the blocks as they are written
// instead of reading the file back; `whole` turns false when a block could not
// be made, and the page is then made from the file as it is.
struct PageFeed {
    OwnHtmlPage page;
    bool whole = true;
    void add(const std::vector<QString>& names, const std::vector<QString>& plains) {
        if (names != names_) {
            // Which of the page's fields each element is (the columns are the
            // same for every record, so this is worked out once).
            static const char16_t* const shown[] = {u"Код",       u"Вответ", u"Тема", u"Автор",
                                                    u"АвторMail", u"Дата",   u"Текст"};
            names_ = names;
            slotOf_.assign(names.size(), -1);
            for (std::size_t i = 0; i < names.size(); ++i)
                for (int f = 0; f < int(std::size(shown)); ++f)
                    if (names[i] == QStringView(shown[f]))
                        slotOf_[i] = f;
        }
        OwnHtmlPage::Message m;
        QString* const slots[] = {&m.number, &m.replyTo, &m.subject, &m.author,
                                  &m.mail,   &m.date,    &m.text};
        for (std::size_t i = 0; i < plains.size(); ++i)
            if (slotOf_[i] >= 0)
                *slots[slotOf_[i]] = readBack(plains[i]);
        page.add(m);
    }

private:
    std::vector<QString> names_;
    std::vector<int> slotOf_;
};

qsizetype utf8Length(char32_t codePoint) {
    return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
}

// The children of a node, logging its key; nothing after reporting why they
// could not be listed.
std::optional<QStringList> visit(ExportTree& tree, const QString& key, const Switches& switches) {
    logged(switches, key);
    try {
        return tree.childKeys(key);
    } catch (const std::exception& e) {
        const QString error = QStringLiteral("Ошибка разузлования! ") + CrLf + describe(e);
        WriteLog(error);
        WriteLog(key);
        prompter().message(error, PromptIcon::Stop);
        return std::nullopt;
    }
}

// Appends to a string without the checks of QString::append on every piece:
// the wrapped text is written in many pieces of a few characters each.
class TextWriter {
public:
    explicit TextWriter(qsizetype capacity) : text_(capacity, Qt::Uninitialized) {}
    qsizetype size() const { return size_; }
    void put(QStringView piece) {
        reserve(piece.size());
        std::copy(piece.begin(), piece.end(), text_.data() + size_);
        size_ += piece.size();
    }
    void put(QChar c) {
        reserve(1);
        text_.data()[size_++] = c;
    }
    QString take() {
        text_.truncate(size_);
        return std::move(text_);
    }

private:
    void reserve(qsizetype more) {
        if (size_ + more > text_.size())
            text_.resize(std::max(2 * text_.size(), size_ + more));
    }
    QString text_;
    qsizetype size_ = 0;
};

// WrapWords of `line`, appended to `out`; with `endsInCr`, the line is taken
// as if a CR followed its last character.
void appendWrapped(TextWriter& out, QStringView line, int width, bool endsInCr = false) {
    if (line.isEmpty() && !endsInCr)
        return;
    const qsizetype total = line.size() + (endsInCr ? 1 : 0);
    if (total <= width) { // no word can break: every space stays as it is
        out.put(u' ');
        out.put(line);
        if (endsInCr)
            out.put(u'\r');
        return;
    }
    qsizetype count = 0;
    bool first = true;
    for (qsizetype from = 0;;) {
        const qsizetype space = line.indexOf(u' ', from);
        const QStringView word = line.sliced(from, (space < 0 ? line.size() : space) - from);
        const qsizetype length = word.size() + (space < 0 && endsInCr ? 1 : 0);
        // The line's first word is always preceded by a space, even when it
        // alone is wider than the line, so that it never joins the line before.
        if (!first && count + length > width) {
            out.put(CrLf);
            out.put(word);
            count = length;
        } else {
            out.put(u' ');
            out.put(word);
            count += length;
        }
        first = false;
        if (space < 0) {
            if (endsInCr)
                out.put(u'\r');
            return;
        }
        from = space + 1;
    }
}

// Writes the HTML page beside the exported XML file: with "IsXSL" on, the
// user's stylesheet applied to it, else (or when that fails) the program's.
// Returns the page's path, or the XML file's when no page could be written.
QString writePage(const QString& xmlPath, PageFeed* feed) {
    EnsureProgramStylesheet();
    const QString page = HtmlPagePath(xmlPath);
    QString problem;
    if (GetIsXSL()) {
        const QString sheetPath = StylesheetPath(StylesheetHref(GetXSL()), xmlPath);
        QFile sheet(sheetPath);
        if (!sheet.open(QIODevice::ReadOnly))
            problem = QStringLiteral("Не удалось прочитать таблицу стилей ") + sheetPath +
                      QStringLiteral(": ") + sheet.errorString();
        else
            problem = WriteHtmlPage(
                xmlPath, sheet.readAll(),
                QUrl::fromLocalFile(QFileInfo(sheetPath).absoluteFilePath()).toString(), page);
        if (problem.isEmpty())
            return page;
    }
    const QString builtIn =
        feed && feed->whole ? feed->page.write(page) : WriteOwnHtmlPage(xmlPath, page);
    if (!builtIn.isEmpty())
        problem += (problem.isEmpty() ? QString() : CrLf) + builtIn;
    if (!problem.isEmpty()) {
        const QString text = QStringLiteral("Файл ") + xmlPath + QStringLiteral(" записан, но ") +
                             (builtIn.isEmpty() ? QStringLiteral("страница ") + page +
                                                      QStringLiteral(" оформлена программой")
                                                : QStringLiteral("страница HTML не записана")) +
                             QLatin1Char(':') + CrLf + problem;
        WriteLog(text);
        prompter().message(text, PromptIcon::Exclamation);
    }
    return builtIn.isEmpty() ? page : xmlPath;
}

} // namespace

QString MakeFileName(const QString& text) {
    QString name = text;
    for (const char16_t c : {u'>', u'<', u'?', u':', u'*', u'\\', u'/', u'\u0456', u'\u0406', u'&'})
        name.replace(QChar(c), QLatin1Char('_'));
    name.remove(QLatin1Char('\t'));
    name.replace(QLatin1Char('"'), QLatin1Char('_'));
    name.replace(QLatin1Char('.'), QLatin1Char('_'));
    return name;
}

QString ExportFileName(const QString& label) {
    // File names are UTF-8 bytes here, at most 255 of them.
    const QString suffix = QStringLiteral(".xml");
    const qsizetype room = 255 - suffix.size();
    QString name = MakeFileName(label);
    qsizetype bytes = 0;
    qsizetype end = 0;
    while (end < name.size()) {
        const char16_t c = name[end].unicode();
        const bool pair =
            QChar::isHighSurrogate(c) && end + 1 < name.size() && name[end + 1].isLowSurrogate();
        bytes += pair ? 4 : utf8Length(c);
        if (bytes > room)
            break;
        end += pair ? 2 : 1;
    }
    name.truncate(end);
    return name + suffix;
}

QString MakeTagName(const QString& text) {
    QString name = text;
    for (const char16_t c : {u'>', u'<', u'&'})
        name.replace(QChar(c), QLatin1Char('_'));
    return name;
}

QString WrapText(const QString& text, int width) {
    // Every line break, CR LF, a CR alone or an LF alone, ends a line, and the
    // line is wrapped with a CR after its last character: the form the
    // downloaded texts, whose breaks are CR LF, have always been written in.
    const QStringView s(text);
    TextWriter out(s.size() + s.size() / 16 + 16);
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == u'\r') {
            appendWrapped(out, s.sliced(lineStart, i + 1 - lineStart), width);
            if (i + 1 < s.size() && s[i + 1] == u'\n')
                ++i;
            lineStart = i + 1;
        } else if (c == u'\n') {
            appendWrapped(out, s.sliced(lineStart, i - lineStart), width, true);
            lineStart = i + 1;
        }
    }
    appendWrapped(out, s.sliced(lineStart), width);
    return out.take();
}

QString WrapWords(const QString& line, int width) {
    TextWriter out(line.size() + line.size() / 8 + 16);
    appendWrapped(out, line, width);
    return out.take();
}

QString GetXMLHeader() {
    QString header = QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>");
    if (GetIsXSL()) {
        // The value is an address: "/" separates its parts, and a quote or
        // "?>" in it would end the instruction early.
        QString href = StylesheetHref(GetXSL()).toHtmlEscaped();
        href.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
        header += CrLf + QStringLiteral("<?xml-stylesheet type=\"text/xsl\" href=\"") + href +
                  QStringLiteral("\"?>") + CrLf;
    }
    return header;
}

QString MakeExportDir(const QString& sourceKey) {
    const QString folder = ProgramFolder() + QLatin1Char('/') + sourceKey;
    QDir().mkdir(folder); // an existing folder is fine; any other failure shows when writing
    return folder;
}

namespace {

QString messageBlock(Archive& archive, const QString& key, const Switches& switches,
                     PageFeed* feed = nullptr) {
    const QString number = key.mid(1);
    const QString query = QStringLiteral("select * FROM База WHERE Код=") + number;
    logged(switches, query);
    QString text;
    try {
        bool ok = false;
        const qint32 kod = number.toInt(&ok);
        if (!ok)
            throw ExportError(QStringLiteral("Номер сообщения не число: ") + number);
        const auto fields = archive.exportRecord(kod);
        if (!fields)
            return QStringLiteral("<MESSAGE/>") + CrLf;
        const int width = switches.width;
        text = QStringLiteral("<MESSAGE>") + CrLf;
        std::vector<QString> names, plains;
        for (const ArchiveField& field : *fields) {
            const QString name = elementName(field.name);
            text += QLatin1Char('<');
            text += name;
            text += QLatin1Char('>');
            logged(switches, text);
            const QString plain = plainValue(field, width);
            text += fieldValue(field, plain);
            text += QStringLiteral("</");
            text += name;
            text += QLatin1Char('>');
            text += CrLf;
            logged(switches, text);
            if (feed) {
                names.push_back(name);
                plains.push_back(plain);
            }
        }
        text += QStringLiteral("</MESSAGE>") + CrLf;
        logged(switches, text);
        if (feed)
            feed->add(names, plains);
        return text;
    } catch (const std::exception& e) {
        if (feed)
            feed->whole = false;
        const QString error = QStringLiteral("Ошибка экспорта из БД! ") + CrLf + describe(e);
        WriteLog(error);
        WriteLog(query);
        prompter().message(error, PromptIcon::Stop);
        return text;
    }
}

void walkChildren(ExportTree& tree, Archive& archive, const QString& key, QIODevice& out,
                  const Switches& switches, PageFeed* feed = nullptr) {
    // The order of writes and log lines is that of the plain recursion: a node
    // is logged when entered, and each child's block is written just before
    // the child is entered. A frame holds the children still to be entered.
    struct Frame {
        QStringList children;
        qsizetype next = 0;
    };
    std::vector<Frame> stack;
    if (auto children = visit(tree, key, switches); children && !children->isEmpty())
        stack.push_back({std::move(*children)});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.children.size()) {
            stack.pop_back();
            continue;
        }
        const QString child = frame.children[frame.next++];
        writeLine(out, messageBlock(archive, child, switches, feed));
        if (auto children = visit(tree, child, switches); children && !children->isEmpty())
            stack.push_back({std::move(*children)});
    }
}

} // namespace

QString GetXMLMessage(Archive& archive, const QString& key) {
    return messageBlock(archive, key, Switches::read());
}

void ReChildByKey(ExportTree& tree, Archive& archive, const QString& key, QIODevice& out) {
    walkChildren(tree, archive, key, out, Switches::read());
}

QString ExportThread(ExportTree& tree, Archive& archive, const QString& topKey,
                     const QString& topLabel, const QString& sourceKey, ViewerLauncher& viewer) {
    const QString fullPath = MakeExportDir(sourceKey) + QLatin1Char('/') + ExportFileName(topLabel);
    const auto fail = [&](const QString& logged, const QString& shown, PromptIcon icon) {
        WriteLog(logged);
        WriteLog(topKey);
        WriteLog(fullPath);
        prompter().message(shown, icon);
    };
    std::optional<PageFeed> feed;
    try {
        QFile file(fullPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw ExportError(file.errorString());
        // Read after the header's, in the order the keys have always been
        // added to a forum.ini that lacks them.
        writeLine(file, GetXMLHeader());
        const Switches switches = Switches::read();
        // The blocks' many entries go to the log in few writes.
        const HeldLog heldLog;
        // The program's own page is made as the blocks are written (with
        // "IsXSL" on only when the user's stylesheet cannot be used).
        if (!GetIsXSL())
            feed.emplace();
        PageFeed* const pageFeed = feed ? &*feed : nullptr;
        const Archive::ReadScope oneRead(archive);
        writeLine(file, QStringLiteral("<MESSAGES>"));
        writeLine(file, messageBlock(archive, topKey, switches, pageFeed));
        walkChildren(tree, archive, topKey, file, switches, pageFeed);
        writeLine(file, QStringLiteral("</MESSAGES>"));
        if (!file.flush())
            throw ExportError(file.errorString());
        file.close();
        if (file.error() != QFileDevice::NoError)
            throw ExportError(file.errorString());
    } catch (const std::exception& e) {
        const QString error = QStringLiteral("Ошибка экспорта! ") + CrLf + describe(e);
        fail(error,
             QStringLiteral("Ошибка экспорта! ") + CrLf + QStringLiteral("Файл не записан: ") +
                 fullPath + CrLf + describe(e),
             PromptIcon::Stop);
        return {};
    }
    const QString shown = writePage(fullPath, feed ? &*feed : nullptr);
    if (GetNeedOpenIE()) {
        WriteLog(QStringLiteral("export:  ") + shown);
        // The desktop's "open" reports failures itself; its result is left
        // to the caller.
        if (!GetOpenNewIE()) {
            viewer.openWithDesktop(shown);
        } else if (!viewer.openWithAssociatedProgram(shown)) {
            // The file is whole; only showing it failed, and the box says so.
            fail(QStringLiteral("Ошибка экспорта! ") + CrLf + ViewerNotStarted,
                 QStringLiteral("Экспорт выполнен, файл записан полностью:") + CrLf + fullPath +
                     CrLf + ViewerNotStarted + QLatin1Char('.'),
                 PromptIcon::Exclamation);
        }
    }
    return fullPath;
}

QString XmlRecordBlock(const std::vector<ArchiveField>& fields) {
    QString text = QStringLiteral("<MESSAGE>") + CrLf;
    for (const ArchiveField& field : fields) {
        const QString name = elementName(field.name);
        const QString stored = field.value.isNull() ? QString() : field.value.toString();
        const QString value = field.kind == ArchiveField::Kind::Text ? cdata(stored)
                              : field.kind == ArchiveField::Kind::Date
                                  ? escaped(stored)
                                  : fieldValue(field, plainValue(field, 0));
        text += QLatin1Char('<') + name + QLatin1Char('>') + value + QStringLiteral("</") + name +
                QLatin1Char('>') + CrLf;
    }
    return text + QStringLiteral("</MESSAGE>") + CrLf;
}

} // namespace quellary
