#pragma once
// The message page of the plimek forum cut into the fields of a message record.

#include <QString>

namespace quellary {

// One field of a plimek page: "Тема", "Автор" (the first bold text, or the text of
// the link inside it), "АвторMail" (that link's mail address), "Вответ" (decimal
// text, "0" without a reply block), "Дата" ("yyyy-mm-dd" from the first italic
// text's last word, day/month/year) or "Текст" (a single space when empty).
// Whatever cannot be found gives the empty text, as does any other field name.
QString ParsePLMK(const QString& page, const QString& field);

} // namespace quellary
