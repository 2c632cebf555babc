#pragma once
// A message as a mail: the "From " line of an mbox, the headers (the
// Message-ID, the date with its local offset, the author, the subject, the
// references to the ancestors) and the body as lines or in base64.

#include "export/exportbuffer.h"
#include "export/exportrow.h"
#include "export/storeddate.h"

#include <QString>
#include <string>
#include <vector>

namespace quellary::exporting {

class MailWriter {
public:
    MailWriter(const QString& key, bool mbox) : key_(key.toStdString()), mbox_(mbox) {}

    void messageId(OutBuffer& out, qint32 number) const {
        out += '<';
        appendNumber(out, number);
        out += '.';
        out += key_;
        out += "@quellary.invalid>";
    }

    // One mail; `ancestors` farthest first, ending with the parent.
    void write(OutBuffer& out, const Row& r, const std::vector<qint32>& ancestors);

private:
    // The text as the body's lines, when it can be: every break a CR LF, no
    // NUL, no line longer than 998 bytes. False (and part of it written)
    // when it cannot.
    bool appendLines(OutBuffer& out, std::string_view text) const;

    std::string key_;
    bool mbox_;
    LocalOffsets offsets_;
};

} // namespace quellary::exporting
