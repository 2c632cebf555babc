/*
 * Turns page bytes into text by table look-up or a Qt converter, and text back into Windows-1251
 * bytes. DecodePage drives the reading side: it collects one charset name from the header and one
 * from the markup, both filtered through CharsetName, and lets DecodingOf sort each into a table,
 * a Qt converter or a refusal. The first name that decodes wins, and the caller's fallback page is
 * used when neither does. The encoding table is the inverse of the decoding table and is built
 * from it on first use, so a change to the decoding bytes carries over to both directions.
 */
#include "text/codepage.h"

#include <QStringDecoder>
#include <algorithm>
#include <array>

namespace quellary {

namespace {

// Serves both as the decoded character and as the mark by which EncodeTable skips a byte.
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

// Joins three ranges that together cover all 256 bytes: ASCII unchanged, the listed middle part,
// and the letters by offset. Byte 0xE0, for example, gives 0x0410 + 0x20 = U+0430.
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

// Being constexpr, it is ready before any dynamic initialization runs, so static objects elsewhere
// may decode text while they are being built.
constexpr std::array<char16_t, 256> kDecode = MakeDecodeTable();

// KOI8-R bytes 0x80..0xFF.
// clang-format off
constexpr std::array<char16_t, 128> kKoi8rHigh{
    u'\u2500', u'\u2502', u'\u250C', u'\u2510', u'\u2514', u'\u2518', u'\u251C', u'\u2524', // 0x80
    u'\u252C', u'\u2534', u'\u253C', u'\u2580', u'\u2584', u'\u2588', u'\u258C', u'\u2590', // 0x88
    u'\u2591', u'\u2592', u'\u2593', u'\u2320', u'\u25A0', u'\u2219', u'\u221A', u'\u2248', // 0x90
    u'\u2264', u'\u2265', u'\u00A0', u'\u2321', u'\u00B0', u'\u00B2', u'\u00B7', u'\u00F7', // 0x98
    u'\u2550', u'\u2551', u'\u2552', u'\u0451', u'\u2553', u'\u2554', u'\u2555', u'\u2556', // 0xA0
    u'\u2557', u'\u2558', u'\u2559', u'\u255A', u'\u255B', u'\u255C', u'\u255D', u'\u255E', // 0xA8
    u'\u255F', u'\u2560', u'\u2561', u'\u0401', u'\u2562', u'\u2563', u'\u2564', u'\u2565', // 0xB0
    u'\u2566', u'\u2567', u'\u2568', u'\u2569', u'\u256A', u'\u256B', u'\u256C', u'\u00A9', // 0xB8
    u'\u044E', u'\u0430', u'\u0431', u'\u0446', u'\u0434', u'\u0435', u'\u0444', u'\u0433', // 0xC0
    u'\u0445', u'\u0438', u'\u0439', u'\u043A', u'\u043B', u'\u043C', u'\u043D', u'\u043E', // 0xC8
    u'\u043F', u'\u044F', u'\u0440', u'\u0441', u'\u0442', u'\u0443', u'\u0436', u'\u0432', // 0xD0
    u'\u044C', u'\u044B', u'\u0437', u'\u0448', u'\u044D', u'\u0449', u'\u0447', u'\u044A', // 0xD8
    u'\u042E', u'\u0410', u'\u0411', u'\u0426', u'\u0414', u'\u0415', u'\u0424', u'\u0413', // 0xE0
    u'\u0425', u'\u0418', u'\u0419', u'\u041A', u'\u041B', u'\u041C', u'\u041D', u'\u041E', // 0xE8
    u'\u041F', u'\u042F', u'\u0420', u'\u0421', u'\u0422', u'\u0423', u'\u0416', u'\u0412', // 0xF0
    u'\u042C', u'\u042B', u'\u0417', u'\u0428', u'\u042D', u'\u0429', u'\u0427', u'\u042A', // 0xF8
};
// clang-format on

bool IsAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Only `text` is lowered, so `word` must be given in lower case or it can never match. A position
// outside the text, or too near its end for the whole word, gives false.
bool StartsWithNoCase(QByteArrayView text, qsizetype at, QByteArrayView word) {
    if (at < 0 || text.size() - at < word.size())
        return false;
    for (qsizetype i = 0; i < word.size(); ++i) {
        if (AsciiLower(text[at + i]) != word[i])
            return false;
    }
    return true;
}

// A charset name as the registries write them: letters, digits and . _ : + -,
// at most 40 of them. Anything else is taken for no name at all.
QString CharsetName(QByteArrayView value) {
    value = value.trimmed();
    // Quotes come off only as a matching pair, and the size test keeps a lone quote from counting
    // as both ends. A quote left in place fails the character check below, so the name is
    // rejected.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.sliced(1, value.size() - 2).trimmed();
    if (value.isEmpty() || value.size() > 40)
        return {};
    for (const char c : value) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == ':' || c == '+' ||
                        c == '-';
        if (!ok)
            return {};
    }
    // The loop above let only ASCII through, so the Latin-1 conversion loses nothing. Callers
    // compare against lower-case names and rely on this lowering.
    return QString::fromLatin1(value).toLower();
}

// The value after "charset" and "=" in a meta's content, read as browsers read
// it: quoted, or up to white space or ";".
QString CharsetInMetaContent(QByteArrayView content) {
    qsizetype at = 0;
    while (true) {
        qsizetype found = -1;
        // 7 is the length of "charset"; the bound also makes a content shorter than that skip the
        // loop.
        for (qsizetype i = at; i + 7 <= content.size(); ++i) {
            if (StartsWithNoCase(content, i, "charset")) {
                found = i;
                break;
            }
        }
        if (found < 0)
            return {};
        qsizetype i = found + 7;
        while (i < content.size() && IsAsciiSpace(content[i]))
            ++i;
        // The word without "=" after it is no declaration, so the search resumes behind it. In
        // "charset charset=koi8-r" the first hit is followed by "c", and the second one yields
        // "koi8-r".
        if (i >= content.size() || content[i] != '=') {
            at = found + 7;
            continue;
        }
        ++i;
        while (i < content.size() && IsAsciiSpace(content[i]))
            ++i;
        if (i >= content.size())
            return {};
        if (content[i] == '"' || content[i] == '\'') {
            // The same quote character must close the value, so an apostrophe inside double quotes
            // does not end it. With no closing quote the result is empty, and the search does not
            // go on.
            const qsizetype end = content.indexOf(content[i], i + 1);
            return end < 0 ? QString() : CharsetName(content.sliced(i + 1, end - i - 1));
        }
        qsizetype end = i;
        while (end < content.size() && !IsAsciiSpace(content[end]) && content[end] != ';')
            ++end;
        return CharsetName(content.sliced(i, end - i));
    }
}

// How a charset name decodes: our own tables for the forums' two code pages, Qt's
// converters for the rest. UTF-7 is refused: it could turn plain ASCII into markup.
enum class Decoding { Cp1251, Koi8r, Qt, None };

// Compares the name the decoder reports, not the one given, so an alias that Qt reports as
// "windows-1251" or "koi8-r" reaches our own table too. `qtName` receives the Latin-1 form of any
// non-empty name, even a refused one, so it is meaningful only together with the result.
Decoding DecodingOf(const QString& name, QByteArray& qtName) {
    if (name.isEmpty())
        return Decoding::None;
    qtName = name.toLatin1();
    const QStringDecoder decoder(qtName.constData());
    if (!decoder.isValid())
        return Decoding::None;
    const QByteArray canonical = QByteArray(decoder.name()).toLower();
    if (canonical == "windows-1251")
        return Decoding::Cp1251;
    if (canonical == "koi8-r")
        return Decoding::Koi8r;
    if (canonical == "utf-7")
        return Decoding::None;
    return Decoding::Qt;
}

// Byte of each character, 0 for none; U+0000 is handled apart from the table.
const std::array<unsigned char, 0x10000>& EncodeTable() {
    // A function-local static is built once, at the first call, and the language makes that safe
    // when several threads arrive together.
    static const auto table = [] {
        std::array<unsigned char, 0x10000> t{};
        // Starts at 1 because 0 in the table means "no byte"; byte 0 would be indistinguishable
        // from that. Skipping kUnassigned keeps U+FFFD unencodable, so it becomes '?' and not byte
        // 0x98.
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
    // One byte gives exactly one UTF-16 unit, so the loop overwrites the whole uninitialized
    // buffer.
    QString out(bytes.size(), Qt::Uninitialized);
    char16_t* dst = reinterpret_cast<char16_t*>(out.data());
    // The bytes are read as unsigned: where plain char is signed, a byte from 0x80 on would be a
    // negative index.
    const auto* src = reinterpret_cast<const unsigned char*>(bytes.constData());
    for (qsizetype i = 0; i < bytes.size(); ++i)
        dst[i] = kDecode[src[i]];
    return out;
}

QByteArray ToCp1251(const QString& text) {
    const auto& table = EncodeTable();
    // Each unit yields at most one byte, so the text's size is enough room; surrogate pairs leave
    // some over, which the final truncate cuts off.
    QByteArray out(text.size(), Qt::Uninitialized);
    char* dst = out.data();
    qsizetype written = 0;
    const char16_t* src = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = src[i];
        const unsigned char b = table[c];
        // A zero entry means "no byte" except for U+0000 itself, which encodes as the byte 0.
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

// Takes a single unit, so either half of a surrogate pair gives false, in line with the '?' that
// ToCp1251 writes for it.
bool IsCp1251Encodable(QChar c) {
    return c.unicode() == 0 || EncodeTable()[c.unicode()] != 0;
}

QString FromKoi8r(const QByteArray& bytes) {
    QString out(bytes.size(), Qt::Uninitialized);
    char16_t* dst = reinterpret_cast<char16_t*>(out.data());
    const auto* src = reinterpret_cast<const unsigned char*>(bytes.constData());
    for (qsizetype i = 0; i < bytes.size(); ++i)
        dst[i] = src[i] < 0x80 ? char16_t(src[i]) : kKoi8rHigh[src[i] - 0x80];
    return out;
}

// Walks the parameters from one ";" to the next. For `text/html; charset="KOI8-R"; x=1` the first
// name trims to "charset", the value runs from the opening quote to just past the closing one, and
// CharsetName strips the quotes and lowers it to "koi8-r".
QString CharsetFromContentType(QByteArrayView contentType) {
    // The media type, then ";"-separated parameters; a quoted value may hold ";".
    qsizetype i = contentType.indexOf(';');
    while (i >= 0 && i < contentType.size()) {
        ++i;
        const qsizetype eq = contentType.indexOf('=', i);
        if (eq < 0)
            return {};
        const QByteArrayView name = contentType.sliced(i, eq - i).trimmed();
        qsizetype v = eq + 1;
        while (v < contentType.size() && IsAsciiSpace(contentType[v]))
            ++v;
        qsizetype end;
        if (v < contentType.size() && contentType[v] == '"') {
            end = contentType.indexOf('"', v + 1);
            // An unclosed quote takes the rest of the value; as a charset it is then refused,
            // because CharsetName finds a quote it could not strip.
            end = end < 0 ? contentType.size() : end + 1;
        } else {
            end = contentType.indexOf(';', v);
            if (end < 0)
                end = contentType.size();
        }
        // The size test makes this a whole-word match; the prefix test alone would accept
        // "charsets".
        if (name.size() == 7 && StartsWithNoCase(name, 0, "charset"))
            return CharsetName(contentType.sliced(v, end - v));
        // Searching from the end of the value, not its start, is what skips a ";" inside quotes.
        i = contentType.indexOf(';', end);
    }
    return {};
}

QString CharsetFromMeta(QByteArrayView body) {
    // A view of the body's first bytes, not a copy; every index and view below refers to it, so
    // nothing beyond the limit is read.
    const QByteArrayView top = body.first(std::min(body.size(), MetaScanBytes));
    qsizetype i = 0;
    while ((i = top.indexOf('<', i)) >= 0) {
        if (top.sliced(i).startsWith("<!--")) {
            // A comment that does not close within the scanned bytes hides all that follows, so
            // the search ends there.
            const qsizetype end = top.indexOf("-->", i + 4);
            if (end < 0)
                return {};
            i = end + 3;
            continue;
        }
        // The character after "<meta" must be white space or "/", which keeps a longer tag name
        // such as "<metadata>" from matching.
        if (!StartsWithNoCase(top, i, "<meta") || i + 5 >= top.size() ||
            !(IsAsciiSpace(top[i + 5]) || top[i + 5] == '/')) {
            ++i;
            continue;
        }
        // The meta's attributes, up to its ">".
        i += 5;
        QString charset;
        QByteArrayView content;
        bool contentType = false, haveContent = false;
        // Each round moves forward: it skips a separator, or reads a name, or, when "=" stands
        // without a name, consumes that sign and its value under an empty name.
        while (i < top.size() && top[i] != '>') {
            if (IsAsciiSpace(top[i]) || top[i] == '/') {
                ++i;
                continue;
            }
            const qsizetype nameStart = i;
            while (i < top.size() && !IsAsciiSpace(top[i]) && top[i] != '=' && top[i] != '>' &&
                   top[i] != '/')
                ++i;
            const QByteArrayView name = top.sliced(nameStart, i - nameStart);
            while (i < top.size() && IsAsciiSpace(top[i]))
                ++i;
            QByteArrayView value;
            if (i < top.size() && top[i] == '=') {
                ++i;
                while (i < top.size() && IsAsciiSpace(top[i]))
                    ++i;
                if (i < top.size() && (top[i] == '"' || top[i] == '\'')) {
                    const qsizetype end = top.indexOf(top[i], i + 1);
                    if (end < 0)
                        return {}; // the tag runs past what is looked at
                    value = top.sliced(i + 1, end - i - 1);
                    i = end + 1;
                } else {
                    const qsizetype start = i;
                    // A "/" does not end an unquoted value, though it ends a name, so
                    // content=text/html stays in one piece.
                    while (i < top.size() && !IsAsciiSpace(top[i]) && top[i] != '>')
                        ++i;
                    value = top.sliced(start, i - start);
                }
            }
            const auto is = [&](QByteArrayView word) {
                return name.size() == word.size() && StartsWithNoCase(name, 0, word);
            };
            // A charset attribute whose value was refused leaves `charset` empty, so a later one
            // in the same tag may still set it. For content the first attribute counts even when
            // its value is empty, hence the separate flag.
            if (is("charset") && charset.isEmpty())
                charset = CharsetName(value);
            else if (is("http-equiv"))
                contentType = value.trimmed().size() == 12 &&
                              StartsWithNoCase(value.trimmed(), 0, "content-type");
            else if (is("content") && !haveContent) {
                // Only kept for now: http-equiv may follow content in the tag, so whether it
                // matters is known at the tag's end.
                content = value;
                haveContent = true;
            }
        }
        // A charset attribute takes precedence over the content form. When neither gives a name,
        // the outer loop goes on to the next tag.
        if (!charset.isEmpty())
            return charset;
        if (contentType && haveContent) {
            if (QString c = CharsetInMetaContent(content); !c.isEmpty())
                return c;
        }
    }
    return {};
}

QString DecodePage(const QByteArray& body, QByteArrayView contentType, PageCodePage fallback,
                   QString* declared) {
    const QString header = CharsetFromContentType(contentType);
    QString meta = CharsetFromMeta(body);
    // A page cannot name a UTF-16 or UTF-32 form in its own ASCII bytes: browsers
    // read such a meta as UTF-8.
    if (meta.startsWith(QLatin1String("utf-16")) || meta.startsWith(QLatin1String("utf-32")))
        meta = QStringLiteral("utf-8");
    // The header comes first, but a header name that cannot be decoded does not block the meta.
    // Only the meta had its UTF-16 and UTF-32 names replaced; the same name in a header goes to
    // DecodingOf unchanged.
    for (const QString& name : {header, meta}) {
        QByteArray qtName;
        const Decoding decoding = DecodingOf(name, qtName);
        if (decoding == Decoding::None)
            continue;
        if (declared)
            *declared = name;
        switch (decoding) {
        case Decoding::Cp1251:
            return FromCp1251(body);
        case Decoding::Koi8r:
            return FromKoi8r(body);
        case Decoding::Qt:
        case Decoding::None:
            break;
        }
        // The decoder must live until its result has been converted to QString, which happens in
        // the return statement.
        QStringDecoder decoder(qtName.constData());
        return decoder.decode(body);
    }
    // Reached when neither name decodes. With header "utf-7", no meta and a Koi8r fallback,
    // `declared` gets "utf-7" while the body is read as KOI8-R.
    if (declared)
        *declared = header.isEmpty() ? meta : header;
    return fallback == PageCodePage::Koi8r ? FromKoi8r(body) : FromCp1251(body);
}

} // namespace quellary
