/*
 * Takes the fields of a message page, several of them from its reply form, and stores them as one
 * record. ImportVTR checks the number first, then prepares the page once and reads every field
 * from that copy through GetFieldVTR, which picks a helper by the field's name. A field that
 * cannot be read is replaced by a default and the import goes on; an exception from addRecord
 * makes the result failed. Status and log are written along the way, so the order of the sink
 * calls is what the user sees.
 */
#include "download/builtin/vtrimport.h"

#include "archive/archive.h"
#include "download/importfields.h"
#include "text/textutil.h"

#include <exception>

namespace quellary {

namespace {

const QString Empty = QStringLiteral("(...пусто...)");
const QString Quote = QStringLiteral("\"");
const QString CrLf = QStringLiteral("\r\n");

// The value of a hidden form field of the reply form: <input type=hidden name="x" value="...">.
QString HiddenField(const QString& page, const QString& name) {
    // The markers are literal text: the order of the attributes, the unquoted type and the single
    // spaces are all part of the match.
    return GetBetween(page,
                      QStringLiteral("<input type=hidden name=") + Quote + name + Quote +
                          QStringLiteral(" value=") + Quote,
                      Quote + QStringLiteral(">"));
}

QString Subject(const QString& page) {
    const QString t =
        TrimSpaces(GetBetween(page, QStringLiteral("<title>"), QStringLiteral("</title>")));
    // The limit counts the raw text, where "&amp;" takes five places, so the decoded subject can
    // be shorter than 255.
    return t.isEmpty() ? Empty : DecodeEntities(t.left(255));
}

QString Email(const QString& page) {
    // First the rest of the tag up to its '>', then the value inside it, so that a "value=" of a
    // later field is not picked up.
    const QString a =
        TrimSpaces(GetBetween(page, QStringLiteral("origemail"), QStringLiteral(">")));
    if (a.isEmpty())
        return {};
    return TrimSpaces(GetBetween(a, QStringLiteral("value=") + Quote, Quote)).left(50);
}

QString Text(const QString& page) {
    QString t = TrimSpaces(
        GetBetween(page, QStringLiteral("COLS=55 ROWS=6>"), QStringLiteral("</textarea>")));
    // Line ends of a prepared page are CR LF and meet the second test; this one applies to a page
    // given to GetFieldVTR unprepared. Blank lines after the first stay.
    if (t.startsWith(QLatin1Char('\n')))
        t.remove(0, 1);
    if (t.startsWith(CrLf))
        t.remove(0, 2);
    return t;
}

// "Пятница, 22 февраля 2002 в 14:30" -> "2002-02-22".
QString Date(const QString& page) {
    QString d = TrimSpaces(HiddenField(page, QStringLiteral("origdate")));
    if (d.isEmpty())
        return {};
    // Between the comma and " в " lies "22 февраля 2002". It must split into exactly three words;
    // a doubled space adds an empty word and so gives no date.
    d = TrimSpaces(GetBetween(d, QStringLiteral(", "), QStringLiteral(" в ")));
    if (d.isEmpty())
        return {};
    const QStringList words = d.split(QLatin1Char(' '));
    if (words.size() != 3)
        return {};
    return words[2] + QLatin1Char('-') + MonthNumber(words[1]) + QLatin1Char('-') + words[0];
}

// Quoted lines of the text lose their ": " prefix; line ends become CR LF (a page
// already written with CR LF keeps them as they are); "&quot;" becomes '"'.
QString PreparedPage(const QString& page) {
    // CR LF is first reduced to LF, or the step after it would produce CR CR LF: "a\r\nb" becomes
    // "a\nb" and then "a\r\nb" again. The quote prefix is matched from the LF on, so it is found
    // after either kind of line end.
    static constexpr Replacement steps[] = {
        {u"\n: ", u"\n"},
        {u"\r\n", u"\n"},
        {u"\n", u"\r\n"},
        {u"&quot;", u"\""},
    };
    return ReplaceInOrder(page, steps, Qt::CaseSensitive);
}

} // namespace

QString GetFieldVTR(const QString& page, const QString& name) {
    if (name == QStringLiteral("Тема"))
        return Subject(page);
    // A link written as <a href="1234.html"> gives "1234"; the caller turns it into a number.
    if (name == QStringLiteral("Вответ"))
        return GetBetween(page, QStringLiteral("в ответ на: <a href=") + Quote,
                          QStringLiteral(".html") + Quote + QStringLiteral(">"));
    if (name == QStringLiteral("Автор"))
        return TrimSpaces(HiddenField(page, QStringLiteral("origname"))).left(70);
    if (name == QStringLiteral("АвторMail"))
        return Email(page);
    if (name == QStringLiteral("Текст"))
        return Text(page);
    if (name == QStringLiteral("Дата"))
        return Date(page);
    return {};
}

ImportResult ImportVTR(const QString& page, qint32 n, ImportSink& sink) {
    const QString number = QString::number(n);
    const QString error = QStringLiteral("Ошибка 1");
    const auto failed = [&] {
        sink.setRowStatus(error);
        sink.eventLog(QStringLiteral("Import error=") + error);
    };

    bool exists = false;
    try {
        exists = sink.msgExist(n);
    } catch (const std::exception&) {
        // Go on: the archive refuses a second record of the same number.
        failed();
    }
    if (exists) {
        sink.Bar(QStringLiteral("Сообщение ") + number + QStringLiteral(" пропущено "));
        sink.eventLog(QStringLiteral("Import:  Сообщение ") + number +
                      QStringLiteral(" пропущено "));
        sink.setRowStatus(QStringLiteral("Пропущено"));
        return {ImportResult::Kind::AlreadyThere, {}};
    }

    // Done after the check above, so a skipped message costs no work on its text.
    const QString prepared = PreparedPage(page);
    sink.setRowStatus(QStringLiteral("Импортирую..."));

    QString subject = GetFieldVTR(prepared, QStringLiteral("Тема"));
    const QString author = GetFieldVTR(prepared, QStringLiteral("Автор"));
    // A parent number beyond 32 bits fails its step; the record then starts a thread.
    qint32 reply = 0;
    if (const auto r = ReadInt32(GetFieldVTR(prepared, QStringLiteral("Вответ"))))
        reply = *r;
    else
        failed();
    const QString email = GetFieldVTR(prepared, QStringLiteral("АвторMail"));
    QString text = GetFieldVTR(prepared, QStringLiteral("Текст"));
    if (text.isEmpty())
        text = CrLf;
    // An empty title already comes back as the placeholder; this covers a subject that decoding
    // left empty.
    if (subject.isEmpty())
        subject = Empty;

    const QString dateText = GetFieldVTR(prepared, QStringLiteral("Дата"));
    // No date does not stop the import: the optional is carried on to the record, the log and the
    // result.
    const std::optional<QDate> date = ParseMessageDate(dateText);

    // The row shows the date text as cut from the page, while the record gets the parsed date.
    sink.setRowFields(FiveDigits(n), author, subject, dateText);

    MessageRecord record;
    // Each field is logged just before it is set, so the last entry shows how far an import got.
    sink.eventLog(QStringLiteral("Import: text=") + text);
    record.text = text;
    sink.eventLog(QStringLiteral("Import: date=") + LogDateText(date));
    record.date = ArchiveDateText(date);
    sink.eventLog(QStringLiteral("Import: author=") + author);
    if (!author.isEmpty())
        record.author = author;
    sink.eventLog(QStringLiteral("Import: theme=") + subject);
    record.subject = subject;
    sink.eventLog(QStringLiteral("Import: from=") + QString::number(reply));
    record.replyTo = reply;
    sink.eventLog(QStringLiteral("Import: email=") + email);
    if (!email.isEmpty())
        record.authorMail = email;
    sink.eventLog(QStringLiteral("Import: kod=") + number);
    record.number = n;

    try {
        sink.addRecord(record);
    } catch (const ArchiveError& e) {
        failed();
        return ImportResult::failed(e.message()); // not stored: the row keeps the error status
    } catch (const std::exception& e) {
        failed();
        return ImportResult::failed(QString::fromUtf8(e.what()));
    }
    // Replaces an error status set by an earlier step, such as an unreadable reply number; the log
    // entry of that error remains.
    sink.setRowStatus(QStringLiteral("Импортирован"));
    return ImportResult::stored(date.has_value());
}

} // namespace quellary
