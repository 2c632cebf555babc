#pragma once
// A record as a line of JSON Lines: one object with the number, replyTo,
// subject, date (ISO 8601 when it is a stored date and time), author, email,
// text and picture; a field without a value is null.

#include "export/exportbuffer.h"
#include "export/exportrow.h"

namespace quellary::exporting {

void writeJsonLine(OutBuffer& out, const Row& r);

} // namespace quellary::exporting
