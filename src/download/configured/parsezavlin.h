#pragma once
// The message page of the zavlin forum cut into the fields of a message record.

#include <QString>

namespace quellary {

// One field of a zavlin page. The layout is plimek's (see ParsePLMK) except for
// "Текст": the text of the first "<DD>" block, without the replies heading and
// without the smiley rule (a single space when empty).
QString ParseZAVLIN(const QString& page, const QString& field);

} // namespace quellary
