/*
 * Copies the reader's current row into a list of typed fields, has XmlRecordBlock format them, and
 * appends the block to the buffer as Windows-1251 bytes.
 */
#include "export/archivexml.h"

#include "export/xmlexport.h"
#include "text/codepage.h"

#include <QVariant>
#include <string_view>
#include <vector>

namespace quellary::exporting {

void writeXmlMessage(OutBuffer& out, const RecordRowReader& reader) {
    std::vector<ArchiveField> fields;
    fields.reserve(size_t(reader.columnCount()));
    for (int i = 0; i < reader.columnCount(); ++i) {
        // The value starts as an invalid QVariant and stays so for a null column, which keeps null
        // distinct from an empty text.
        ArchiveField f{reader.columnName(i), reader.columnKind(i), QVariant()};
        if (!reader.isNull(i)) {
            if (f.kind == ArchiveField::Kind::Integer)
                f.value = QVariant::fromValue<qint64>(reader.integer(i));
            else {
                const std::string_view t = reader.text(i);
                f.value = QString::fromUtf8(t.data(), qsizetype(t.size()));
            }
        }
        fields.push_back(std::move(f));
    }
    // The closing CR LF is added before the conversion, so block and separator are encoded
    // together.
    const QByteArray bytes = ToCp1251(XmlRecordBlock(fields) + QStringLiteral("\r\n"));
    out.append(bytes.constData(), size_t(bytes.size()));
}

} // namespace quellary::exporting
