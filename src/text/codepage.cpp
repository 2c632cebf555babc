#include "text/codepage.h"

#include <array>

namespace quellary {

namespace {

constexpr char16_t kUnassigned = u'\uFFFD';

// Windows-1251 bytes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F in order.
constexpr std::array<char16_t, 64> kHighBytes{
    // 0x80
    u'\u0402',
    u'\u0403',
    u'\u201A',
    u'\u0453',
    u'\u201E',
    u'\u2026',
    u'\u2020',
    u'\u2021',
    u'\u20AC',
    u'\u2030',
    u'\u0409',
    u'\u2039',
    u'\u040A',
    u'\u040C',
    u'\u040B',
    u'\u040F',
    // 0x90
    u'\u0452',
    u'\u2018',
    u'\u2019',
    u'\u201C',
    u'\u201D',
    u'\u2022',
    u'\u2013',
    u'\u2014',
    kUnassigned,
    u'\u2122',
    u'\u0459',
    u'\u203A',
    u'\u045A',
    u'\u045C',
    u'\u045B',
    u'\u045F',
    // 0xA0
    u'\u00A0',
    u'\u040E',
    u'\u045E',
    u'\u0408',
    u'\u00A4',
    u'\u0490',
    u'\u00A6',
    u'\u00A7',
    u'\u0401',
    u'\u00A9',
    u'\u0404',
    u'\u00AB',
    u'\u00AC',
    u'\u00AD',
    u'\u00AE',
    u'\u0407',
    // 0xB0
    u'\u00B0',
    u'\u00B1',
    u'\u0406',
    u'\u0456',
    u'\u0491',
    u'\u00B5',
    u'\u00B6',
    u'\u00B7',
    u'\u0451',
    u'\u2116',
    u'\u0454',
    u'\u00BB',
    u'\u0458',
    u'\u0405',
    u'\u0455',
    u'\u0457',
};

constexpr std::array<char16_t, 256> MakeDecodeTable() {
    std::array<char16_t, 256> table{};
    for (unsigned b = 0; b < 0x80; ++b)
        table[b] = static_cast<char16_t>(b);
    for (unsigned b = 0x80; b < 0xC0; ++b)
        table[b] = kHighBytes[b - 0x80];
    for (unsigned b = 0xC0; b < 0x100; ++b)
        table[b] = static_cast<char16_t>(0x0410 + (b - 0xC0));
    return table;
}

constexpr std::array<char16_t, 256> kDecode = MakeDecodeTable();

// Byte of each character, 0 for none; U+0000 is handled apart from the table.
const std::array<unsigned char, 0x10000>& EncodeTable() {
    static const auto table = [] {
        std::array<unsigned char, 0x10000> t{};
        for (unsigned b = 1; b < 0x100; ++b) {
            if (kDecode[b] != kUnassigned)
                t[kDecode[b]] = static_cast<unsigned char>(b);
        }
        return t;
    }();
    return table;
}

} // namespace

QString FromCp1251(const QByteArray& bytes) {
    QString out(bytes.size(), Qt::Uninitialized);
    char16_t* dst = reinterpret_cast<char16_t*>(out.data());
    const auto* src = reinterpret_cast<const unsigned char*>(bytes.constData());
    for (qsizetype i = 0; i < bytes.size(); ++i)
        dst[i] = kDecode[src[i]];
    return out;
}

QByteArray ToCp1251(const QString& text) {
    const auto& table = EncodeTable();
    QByteArray out(text.size(), Qt::Uninitialized);
    char* dst = out.data();
    qsizetype written = 0;
    const char16_t* src = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = src[i];
        const unsigned char b = table[c];
        if (b != 0 || c == 0) {
            dst[written++] = static_cast<char>(b);
            continue;
        }
        // A surrogate pair is one character and becomes one '?'.
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(src[i + 1]))
            ++i;
        dst[written++] = '?';
    }
    out.truncate(written);
    return out;
}

bool IsCp1251Encodable(QChar c) {
    return c.unicode() == 0 || EncodeTable()[c.unicode()] != 0;
}

} // namespace quellary
