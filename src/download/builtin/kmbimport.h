#pragma once
// The analysts' forum's message page turned into a message record.

#include "download/importsink.h"
#include "download/outcomes.h"

#include <QString>

namespace quellary {

// Imports message `n` from its page unless the archive holds it already. The
// import goes through numbered stages (2..29) and ends at the first that fails,
// with "Ошибка <stage>" in the row's status and no record stored; a page without
// the date or the text's end markers is never imported (not a message). An
// archive that refuses is reported failed with its reason.
ImportResult ImportKMB(const QString& page, qint32 n, ImportSink& sink);

} // namespace quellary
