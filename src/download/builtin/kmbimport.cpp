/*
 * Cuts a message's fields out of a page between fixed markers and hands them to the sink as one
 * record. ImportKMB asks first whether the number is already there, then runs the stages and turns
 * their end into a result: true is stored, false is not a message, an exception is failed. The
 * stage counter is shared by reference, so after either kind of failure the row's status can name
 * the step reached.
 */
#include "download/builtin/kmbimport.h"

#include "archive/archive.h"
#include "download/importfields.h"
#include "text/textutil.h"

#include <exception>

namespace quellary {

namespace {

const QString Quote = QStringLiteral("\"");
const QString CrLf = QStringLiteral("\r\n");
const QString Tab = QStringLiteral("\t");

// `text` up to the first `marker` (any letter case); false when it is missing.
bool CutBefore(QString& text, const QString& marker) {
    // The text stays untouched when the marker is missing, and the caller gives up with the
    // current stage number.
    const qsizetype p = text.indexOf(marker, 0, Qt::CaseInsensitive);
    if (p < 0)
        return false;
    text.truncate(p);
    return true;
}

// The stages of one import; `stage` names the one under way. False when a stage
// failed on the page; a failing sink call throws.
bool ImportStages(QString page, qint32 n, ImportSink& sink, int& stage) {
    stage = 2;
    // "&amp;" goes first, so "&amp;quot;" ends as a plain quote mark. This has to precede the cuts
    // below, because the marker "action=view&id=" holds a bare '&'.
    static constexpr Replacement unescape[] = {{u"&amp;", u"&"}, {u"&quot;", u"\""}};
    page = ReplaceInOrder(page, unescape, Qt::CaseSensitive);

    stage = 3;
    sink.setRowStatus(QStringLiteral("Импортирую..."));
    QString subject = GetBetween(page, QStringLiteral("<title>"), QStringLiteral("</title>"));
    // "Вопрос - Форум аналитиков" loses the forum's name, then the trailing dash and the spaces
    // around it, and leaves "Вопрос".
    subject.remove(QStringLiteral("Форум аналитиков"), Qt::CaseInsensitive);
    subject = TrimSpaces(subject);
    if (subject.endsWith(QLatin1Char('-')))
        subject = TrimSpaces(subject.chopped(1));

    stage = 4;
    QString author = GetBetweenTrim(page,
                                    QStringLiteral("align=") + Quote + QStringLiteral("middle") +
                                        Quote + QStringLiteral(">&nbsp;<b>"),
                                    QStringLiteral("</b>"));
    stage = 5;
    const QString replyBlock =
        GetBetweenTrim(page, QStringLiteral("В ответ на:"), QStringLiteral("</blockquote>"));
    stage = 6;
    // Searched in the reply block and not in the whole page, so that links to other messages are
    // not taken for the parent.
    const QString replyText =
        GetBetweenTrim(replyBlock, QStringLiteral("action=view&id="), Quote + QStringLiteral(">"));
    stage = 7;
    QString email =
        GetBetweenTrim(page, QStringLiteral("<a href=") + Quote + QStringLiteral("mailto:"),
                       QStringLiteral("?subject="));
    stage = 8;
    const QString dateText =
        GetBetweenTrim(page, CrLf + QStringLiteral("<font size=-1>["), QStringLiteral("]"));
    stage = 9;
    const QString picture = GetBetweenTrim(
        page, QStringLiteral("Автор:&nbsp;<img src=") + Quote + QStringLiteral("/images/"),
        QStringLiteral(".gif"));
    stage = 10;
    QString text = GetBetweenTrim(
        page, QStringLiteral("</blockquote>") + CrLf + Tab + Tab + QStringLiteral("<p>") + CrLf,
        QStringLiteral("</html>"));

    // The body ends before the list of replies when there is one, else before the
    // closing of its block; the reply links below the body are cut off in both.
    stage = 11;
    // A failure of the first cut is reported as stage 11 in both branches; a failure of the common
    // cut after them as 12 with a list of replies and 13 without.
    if (text.contains(QStringLiteral("<a name='followups'>Ответы:</a>"))) {
        if (!CutBefore(text, QStringLiteral("<hr size='2' noshade")))
            return false;
        stage = 12;
    } else {
        if (!CutBefore(text, Tab + QStringLiteral("</blockquote>")))
            return false;
        stage = 13;
    }
    if (!CutBefore(text, QStringLiteral("<BR><CENTER>")))
        return false;
    text = TrimSpaces(text);
    // Only the lower-case tag is turned into a line end; "<BR>" stays in the text.
    text = ReplaceEvery(text, u"<br>", CrLf, Qt::CaseSensitive);

    stage = 14;
    text = ReplaceEvery(text, u"<p>", CrLf + CrLf, Qt::CaseSensitive);

    stage = 15;
    // "22 февраля 2002 14:30" gives the words "22", "февраля", "2002" and "14:30"; the first three
    // are turned round to "2002-02-22" and the rest is ignored. With fewer than three words the
    // indexes below would run past the list.
    const QStringList words = dateText.split(QLatin1Char(' '));
    if (words.size() < 3)
        return false;
    const std::optional<QDate> date = ParseMessageDate(
        words[2] + QLatin1Char('-') + MonthNumber(words[1]) + QLatin1Char('-') + words[0]);
    if (!date)
        return false;

    stage = 16;
    if (text.isEmpty())
        text = CrLf;

    stage = 17;
    // left() returns shorter texts whole. Cutting comes before the row and the record are filled,
    // so both get the same texts.
    email = email.left(49);
    subject = subject.left(60);
    author = author.left(50);
    // A parent number beyond 32 bits fails the stage rather than wrap.
    const std::optional<qint32> reply = ReadInt32(replyText);
    if (!reply)
        return false;

    stage = 18;
    if (subject.isEmpty())
        subject = QStringLiteral("(...пусто...)");

    stage = 19;
    // The row is filled before the record is stored, so a message the archive refuses still shows
    // its fields beside the error.
    sink.setRowFields(FiveDigits(n), author, subject, RowDateText(*date));

    // Stages 20..27 fill the record's fields, which cannot fail here.
    MessageRecord record;
    record.text = text;
    record.date = ArchiveDateText(date);
    if (!author.isEmpty())
        record.author = author;
    record.subject = subject;
    record.replyTo = *reply;
    if (!email.isEmpty())
        record.authorMail = email;
    record.number = n;
    record.picture = picture;

    stage = 28;
    // An exception from here leaves the stage at 28 and is caught in ImportKMB.
    sink.addRecord(record);

    stage = 29;
    sink.setRowStatus(QStringLiteral("Импортирован"));
    return true;
}

} // namespace

ImportResult ImportKMB(const QString& page, qint32 n, ImportSink& sink) {
    // Covers the check for an existing message: if that throws, the status reads "Ошибка 1".
    int stage = 1;
    // This kind stands when ImportStages returns false; the handlers below replace it when
    // something threw.
    ImportResult result{ImportResult::Kind::NotAMessage, {}};
    try {
        if (sink.msgExist(n)) {
            sink.Bar(QStringLiteral("Сообщение ") + QString::number(n) +
                     QStringLiteral(" пропущено "));
            sink.setRowStatus(QStringLiteral("Пропущено"));
            return {ImportResult::Kind::AlreadyThere, {}};
        }
        if (ImportStages(page, n, sink, stage))
            return ImportResult::stored(true);
    } catch (const ArchiveError& e) {
        result = ImportResult::failed(e.message());
    } catch (const std::exception& e) {
        result = ImportResult::failed(QString::fromUtf8(e.what()));
    }
    sink.setRowStatus(QStringLiteral("Ошибка ") + QString::number(stage));
    return result;
}

} // namespace quellary
