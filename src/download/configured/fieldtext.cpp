/*
 * Turns raw pieces of page text into numbers, dates and cleaned field values. CutField picks the
 * cutter for a field name; a helper that throws ParseFailure abandons that field, and CutField
 * turns the exception into a null text. Both date functions go through SerialDate, so they agree
 * on rollover and range.
 */
#include "download/configured/fieldtext.h"

#include "text/number.h"
#include "text/textutil.h"

#include <QDate>
#include <QLocale>
#include <cmath>
#include <limits>
#include <utility>

namespace quellary::configured {

namespace {

int ToInt(double value) {
    const double whole = RoundHalfEven(value);
    // Negated so that NaN, which fails every comparison, is refused along with values beyond int;
    // casting either would be undefined.
    if (!(std::fabs(whole) <= std::numeric_limits<int>::max()))
        throw ParseFailure{};
    return static_cast<int>(whole);
}

QDate SerialDate(int year, int month, int day) {
    qint64 y = year;
    if (y >= 0 && y <= 99)
        y += y < 30 ? 2000 : 1900;
    // Months counted from year 0, so that any month number rolls over into its year.
    const qint64 months = y * 12 + (qint64(month) - 1);
    // Rounds down for negative counts as well, keeping rolledMonth in 1..12: months = -1 gives
    // year -1, month 12, where plain division would give year 0, month 0.
    const qint64 rolledYear = months >= 0 ? months / 12 : -((-months + 11) / 12);
    const int rolledMonth = int(months - rolledYear * 12) + 1;
    if (rolledYear < 100 || rolledYear > 9999)
        throw ParseFailure{};
    const QDate date = QDate(int(rolledYear), rolledMonth, 1).addDays(qint64(day) - 1);
    // Checked again because the day can cross a year's end: day 32 of December 9999 lands in year
    // 10000.
    if (!date.isValid() || date.year() < 100 || date.year() > 9999)
        throw ParseFailure{};
    return date;
}

} // namespace

QStringList SplitPieces(const QString& text, const QString& separator) {
    // split would give one empty piece here; with none, PieceAt throws even for index 0.
    if (text.isEmpty())
        return {};
    return text.split(separator, Qt::KeepEmptyParts, Qt::CaseSensitive);
}

const QString& PieceAt(const QStringList& pieces, qsizetype index) {
    if (index < 0 || index >= pieces.size())
        throw ParseFailure{};
    return pieces[index];
}

QString LastPiece(const QString& text, const QString& separator) {
    const QStringList pieces = SplitPieces(text, separator);
    // An empty list gives index -1, which PieceAt refuses. The result is a copy, since the list
    // ends with this call.
    return PieceAt(pieces, pieces.size() - 1);
}

QString ReplaceAll(const QString& text, QStringView from, QStringView to) {
    return ReplaceEvery(text, from, to, Qt::CaseInsensitive);
}

QString ReplaceAllInOrder(QStringView text, std::span<const Replacement> chain) {
    return ReplaceInOrder(text, chain, Qt::CaseInsensitive);
}

int WholeNumber(const QString& text) {
    return ToInt(ReadNumber(text));
}

int WholePart(const QString& text) {
    if (!IsWholeNumberText(text))
        throw ParseFailure{};
    return WholeNumber(text);
}

QString DateText(int year, int month, int day) {
    return SerialDate(year, month, day).toString(QStringLiteral("yyyy-MM-dd"));
}

int WeekdayOf(int year, int month, int day) {
    return SerialDate(year, month, day).dayOfWeek() % 7 + 1; // Qt: 1 = Monday .. 7 = Sunday
}

QString CleanUp(const QString& text) {
    // Tags go before entities are decoded, so a "<" written as an entity is not taken for the
    // start of a tag.
    QString t = DecodeEntities(StripTags(text));
    t = TrimSpaces(t);
    t = RTrimWhite(LTrimWhite(t));
    return TrimSpaces(t);
}

QString CutField(const QString& page, const QString& field, const FieldCutters& cutters) {
    const std::pair<const char*, FieldCutters::Cutter> fields[] = {
        {"Тема", cutters.subject}, {"Автор", cutters.author}, {"АвторMail", cutters.email},
        {"Вответ", cutters.reply}, {"Дата", cutters.date},    {"Текст", cutters.text},
    };
    for (const auto& [name, cut] : fields) {
        if (field != QString::fromUtf8(name))
            continue;
        try {
            return cut(page);
        } catch (const ParseFailure&) {
            return {};
        }
    }
    return {};
}

} // namespace quellary::configured
