#pragma once
// The message page of the bekt forum cut into the fields of a message record.

#include <QString>

namespace quellary {

// One field of a bekt page: "Тема", "Автор", "Дата" ("yyyy-mm-dd", the year found
// from the day name), "Вответ" (decimal text, "0" when the message block names no
// parent), "АвторMail" or "Текст" (a single space when empty). Letters are left as
// the page has them. Whatever cannot be found gives the empty text, as does any
// other field name.
QString ParseBEKT(const QString& page, const QString& field);

// 1..7 for the first of "Sun", "Mon", ... "Sat" (in that order) found anywhere in
// `text`, letter case ignored; 0 when none is.
int DayNumber(const QString& text);

// The latest year, counting back from the clock's current year, in which
// month/day (rolled over like a calendar date) falls on `weekday` (1 = Sunday ..
// 7 = Saturday); 0 for a weekday outside 1..7 or a date that cannot be formed.
int FindYear(int month, int day, int weekday);

} // namespace quellary
