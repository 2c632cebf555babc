#pragma once
// The Vantoria forum's message page turned into a message record.

#include "download/importsink.h"
#include "download/outcomes.h"

#include <QString>

namespace quellary {

// One field cut out of a message page: "Тема", "Вответ", "Автор", "АвторMail",
// "Текст" or "Дата" ("yyyy-mm-dd" built from the page's day, month name and year;
// empty when the page's date is not "<weekday>, <day> <month> <year> в <time>").
// Any other name gives the empty text.
QString GetFieldVTR(const QString& page, const QString& name);

// Imports message `n` from its page unless the archive holds it already, writing
// each field to the event log and the row. A step that fails is reported as
// "Ошибка 1" (status and event log) and the import goes on with the next one, so
// one bad field does not lose the message; a record the archive refused leaves
// the error status and is reported failed with the archive's reason. A page
// without a readable date is stored with the zero date.
ImportResult ImportVTR(const QString& page, qint32 n, ImportSink& sink);

} // namespace quellary
