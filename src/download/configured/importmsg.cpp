/*
 * Takes one forum page from text to a stored record, in two halves around an optional second
 * fetch. BeginImportMsg runs the forum's parser once per field, reports progress to the sink and
 * gathers the values in a ConfiguredImport; FinishImportMsg completes the e-mail address and hands
 * the record to sink.addRecord. The same ConfiguredImport goes through both, and the ForumInfo
 * must outlive it, because only its address is kept. An unreadable date clears the success flag
 * but does not keep the message from being written.
 */
#include "download/configured/importmsg.h"

#include "archive/archive.h"
#include "config/inifile.h"
#include "download/importfields.h"
#include "text/textutil.h"

#include <exception>
#include <stdexcept>

namespace quellary {

namespace {

QString Quoted(const QString& text) {
    return QStringLiteral("***>") + text + QStringLiteral("<***");
}

// The texts found are stored as found: a field the page lacks is the empty
// text, never "no value".
QString Found(QString text) {
    // A parser signals failure with a null QString, which Qt tells apart from an empty one.
    if (text.isNull())
        text = QStringLiteral("");
    return text;
}

} // namespace

ConfiguredImport BeginImportMsg(const ForumInfo& forum, const QString& page, qint32 number,
                                ConfiguredImportSink& sink) {
    const PageParser parse = ForumParser(forum);
    // FinishImportMsg calls the parser without testing it again, so this check serves both halves.
    if (!parse)
        throw std::invalid_argument("no page parser for the forum " +
                                    forum.key.toString().toStdString());
    const QString sourceKey = forum.key.toString();

    ConfiguredImport import;
    import.forum = &forum;
    import.number = number;
    MessageRecord& record = import.record;
    record.number = number;

    sink.Bar(QStringLiteral("Разбор сообщения для записи в базу ..."));
    // Padded with zeros to six digits: 123 shows as 000123, and a longer number is shown whole.
    sink.setRowColumn(QStringLiteral("Код"),
                      QStringLiteral("%1").arg(number, 6, 10, QLatin1Char('0')));

    record.subject = Found(parse(page, QStringLiteral("Тема")));
    sink.setRowColumn(QStringLiteral("Тема"), record.subject);
    sink.Bar(QStringLiteral("Тема сообщения ") + Quoted(record.subject));

    record.author = Found(parse(page, QStringLiteral("Автор")));
    sink.setRowColumn(QStringLiteral("Автор"), record.author);
    sink.Bar(QStringLiteral("Автор сообщения ") + Quoted(record.author));

    // Not passed through Found, because this text is only shown and parsed; the record gets the
    // output of ArchiveDateText instead.
    const QString dateText = parse(page, QStringLiteral("Дата"));
    sink.Bar(QStringLiteral("Дата сообщения ") + Quoted(dateText));
    const std::optional<QDate> date = ParseMessageDate(dateText);
    if (date) {
        sink.setRowColumn(QStringLiteral("Дата"), RowDateText(*date));
    } else {
        import.success = false;
        const QString error = QStringLiteral("Ошибка даты");
        sink.setRowColumn(QStringLiteral("Дата"), error);
        sink.Bar(QStringLiteral("Дата сообщения ") + Quoted(error));
    }
    record.date = ArchiveDateText(date); // the zero date when there is none

    // A parent number beyond 32 bits cannot be a message of the archive: the
    // message starts a thread.
    record.replyTo = ReadInt32(parse(page, QStringLiteral("Вответ"))).value_or(0);
    sink.Bar(QStringLiteral("Код главного сообщения ") + Quoted(QString::number(record.replyTo)));

    if (!forum.emailOnAuthorPage) {
        record.authorMail = Found(parse(page, QStringLiteral("АвторMail")));
        sink.Bar(QStringLiteral("EMail сообщения ") + Quoted(record.authorMail));
    }
    record.text = Found(parse(page, QStringLiteral("Текст")));
    sink.Bar(QStringLiteral("Текст сообщения ..."));

    // Has to follow the author field, which becomes part of the address.
    if (forum.emailOnAuthorPage) {
        // The author's page, whose address names the author in KOI8-R.
        import.authorPageAddress = ReadForumIni(sourceKey, QStringLiteral("URL1")) +
                                   UrlEncodeKoi(record.author) +
                                   ReadForumIni(sourceKey, QStringLiteral("URLSFX1"));
        sink.Log(QStringLiteral("Открываю ") + import.authorPageAddress);
    }
    return import;
}

ImportResult FinishImportMsg(ConfiguredImport& import, const QString& authorPage,
                             ConfiguredImportSink& sink) {
    // A reference, not a copy: its fields must be read before import.record is overwritten below.
    const MessageRecord& found = import.record;
    QString email = found.authorMail;
    // A null forum is treated like one whose e-mail address was already cut from the message page.
    if (import.forum && import.forum->emailOnAuthorPage) {
        sink.Log(QStringLiteral("Загрузил еще ") + QString::number(authorPage.size()) +
                 QStringLiteral(" байт из сообщения ") + QString::number(import.number));
        email = Found(ForumParser(*import.forum)(authorPage, QStringLiteral("АвторMail")));
        sink.Bar(QStringLiteral("EMail сообщения ") + Quoted(email));
    }
    // A message without text is stored as one space. ParsePLMK already returns that space, but
    // ParseLUN can return an empty text.
    const QString text = found.text.isEmpty() ? QStringLiteral(" ") : found.text;
    sink.eventLog(text);
    sink.Bar(QStringLiteral("Запись сообщения в базу ..."));

    // Built afresh from the named fields, then copied into import before the write, so the caller
    // finds the final values there even when addRecord throws.
    MessageRecord record;
    record.number = import.number;
    record.author = found.author;
    record.subject = found.subject;
    record.replyTo = found.replyTo;
    record.date = found.date;
    record.text = text;
    record.authorMail = email;
    import.record = record;
    try {
        // Only an ArchiveError becomes a failed result; any other exception passes through to the
        // caller.
        sink.addRecord(record);
    } catch (const ArchiveError& e) {
        // The run reports it: "Ошибка записи сообщения в базу ***>" and the reason.
        import.success = false;
        return ImportResult::failed(e.message());
    }
    sink.Bar(QStringLiteral("Сообщение записано в базу ..."));
    // The flag is still false here when the date did not read: the message counts as stored, but
    // without a date.
    return ImportResult::stored(import.success);
}

} // namespace quellary
