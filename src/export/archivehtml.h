#pragma once
// The archive as one HTML page: the head with its style, then a block a
// message with its subject, author, e-mail, date and text, all escaped, each
// naming the message it answers, indented by its depth in the thread.

#include "export/exportbuffer.h"
#include "export/exportrow.h"

#include <QString>

namespace quellary::exporting {

void writeHtmlHead(OutBuffer& out, const QString& title);
// `parent` 0 for none; `depth` 0 for no indent.
void writeHtmlMessage(OutBuffer& out, const Row& r, qint32 parent, int depth);

} // namespace quellary::exporting
