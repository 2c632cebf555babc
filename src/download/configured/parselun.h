#pragma once
// The message and author pages of the lun_bekt forum cut into the fields of a
// message record. The forum writes KOI8-R; the pages arrive read as Windows-1251.

#include <QString>

namespace quellary {

// One field, its letters re-mapped from KOI8-R: "Тема", "Автор", "Дата"
// ("yyyy-mm-dd" from "Month&nbsp;day,&nbsp;year"), "Вответ" (decimal text, "0"
// without a reply block), "Текст" (empty when there is none) or, asked of the
// author's page, "АвторMail". Whatever cannot be found gives the empty text, as
// does any other field name.
QString ParseLUN(const QString& page, const QString& field);

} // namespace quellary
