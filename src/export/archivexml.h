#pragma once
// A record as a block of the thread export's XML (every field in column
// order), in Windows-1251 with CR LF.

#include "archive/archive.h"
#include "export/exportbuffer.h"

namespace quellary::exporting {

// The reader's current row.
void writeXmlMessage(OutBuffer& out, const RecordRowReader& reader);

} // namespace quellary::exporting
