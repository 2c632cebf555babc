/*
 * Checks the conversions between bytes and text for Windows-1251 and KOI8-R, then how a page's
 * charset is found and applied. The byte tables are tested first, since the page tests build some
 * of their expected texts with FromCp1251 and FromKoi8r. Charset names are read from the
 * Content-Type header and from a meta tag separately, and the last test puts both together with a
 * fallback code page.
 */
#include "text/codepage.h"

#include <QSet>
#include <QStringDecoder>
#include <gtest/gtest.h>

#include <vector>

namespace quellary {
namespace {

TEST(Cp1251, RoundTripsEveryAssignedByte) {
    QByteArray bytes;
    for (int b = 0; b < 256; ++b) {
        // 0x98 is the one byte without a character in Windows-1251, which leaves 255 bytes to go
        // both ways.
        if (b != 0x98)
            bytes.append(static_cast<char>(b));
    }
    const QString text = FromCp1251(bytes);
    ASSERT_EQ(text.size(), 255);
    // If two bytes shared a character, encoding could not tell which of them to give back.
    EXPECT_EQ(QSet<QChar>(text.begin(), text.end()).size(), 255); // all distinct
    EXPECT_EQ(ToCp1251(text), bytes);
    for (const QChar c : text)
        EXPECT_TRUE(IsCp1251Encodable(c)) << int(c.unicode());
}

TEST(Cp1251, MapsKnownCharacters) {
    const std::vector<std::pair<unsigned char, char16_t>> cases = {
        {0x41, u'A'},      {0x00, u'\0'},     {0xA8, u'\u0401'}, {0xB8, u'\u0451'},
        {0xC0, u'\u0410'}, {0xFF, u'\u044F'}, {0x88, u'\u20AC'}, {0xB9, u'\u2116'},
        {0xA0, u'\u00A0'}, {0x96, u'\u2013'}, {0x97, u'\u2014'}, {0xAB, u'\u00AB'},
        {0x80, u'\u0402'}, {0xA5, u'\u0490'}, {0xBF, u'\u0457'},
    };
    for (const auto& [byte, ch] : cases) {
        // Built from a count and a char, so that the 0x00 case is a string of one zero byte and
        // not an empty one.
        const QByteArray b(1, static_cast<char>(byte));
        EXPECT_EQ(FromCp1251(b), QString(QChar(ch))) << int(byte);
        EXPECT_EQ(ToCp1251(QString(QChar(ch))), b) << int(byte);
    }
    // The unassigned byte does not survive a round trip: it decodes to U+FFFD, which the next test
    // encodes as '?'.
    EXPECT_EQ(FromCp1251("\x98"), QString(QChar(u'\uFFFD')));
    EXPECT_EQ(FromCp1251("\xcf\xf0\xe8\xe2\xe5\xf2, world"), "Привет, world");
}

TEST(Cp1251, UnencodableCharactersBecomeQuestionMarks) {
    EXPECT_EQ(ToCp1251("a\u00E9b\u4E2D\uFFFD"), "a?b??");
    // A character outside the basic plane is one '?', not two.
    EXPECT_EQ(ToCp1251(QString::fromUcs4(U"x\U0001F600y")), "x?y");
    // A high surrogate without its partner costs one '?' and must not swallow the 'z' after it.
    EXPECT_EQ(ToCp1251(QString(QChar(0xD800)) + "z"), "?z");
    EXPECT_FALSE(IsCp1251Encodable(QChar(0x00E9)));
    EXPECT_FALSE(IsCp1251Encodable(QChar(0xFFFD)));
    EXPECT_TRUE(IsCp1251Encodable(QChar(u'\0')));
    EXPECT_TRUE(ToCp1251("").isEmpty());
    EXPECT_TRUE(FromCp1251("").isEmpty());
}

TEST(Koi8r, DecodesEveryByteAsQtsCodecDoes) {
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(static_cast<char>(b));
    // Qt's own decoder is the reference. Whether it knows KOI8-R depends on how Qt was built, so
    // the test stops here if it does not.
    QStringDecoder qt("KOI8-R");
    ASSERT_TRUE(qt.isValid());
    EXPECT_EQ(FromKoi8r(all), QString(qt.decode(all)));
    // ё and Ё lie outside the 64 letters; the rest of the range holds signs.
    EXPECT_EQ(FromKoi8r("\xa3\xb3"), QStringLiteral("ёЁ"));
    EXPECT_EQ(FromKoi8r("\xf0\xd2\xc9\xd7\xc5\xd4, \xc5\xdd\xa3!"), QStringLiteral("Привет, ещё!"));
    EXPECT_EQ(FromKoi8r("\x80\x9a\xbf"), QStringLiteral("\u2500\u00a0\u00a9"));
    EXPECT_TRUE(FromKoi8r("").isEmpty());
}

TEST(DeclaredCharset, IsReadFromTheContentTypeHeader) {
    // Names come back in lower case and without quotes. In the third case the "charset=x" sits
    // inside the quoted value of name, so the semicolon there starts no parameter and the later
    // windows-1251 counts. A value such as "<b>", which cannot be a charset name, reads as none.
    const std::pair<const char*, const char*> cases[] = {
        {"text/html; charset=KOI8-R", "koi8-r"},
        {"text/html;charset=\"utf-8\"", "utf-8"},
        {"text/html; name=\"a;charset=x\"; Charset = windows-1251 ", "windows-1251"},
        {"text/html", ""},
        {"text/html; charset=", ""},
        {"text/html; charset=\"<b>\"", ""},
        {"charset=utf-8", ""}, // no media type: no parameters
        {"", ""},
    };
    for (const auto& [header, charset] : cases)
        EXPECT_EQ(CharsetFromContentType(header), QString::fromLatin1(charset)) << header;
}

TEST(DeclaredCharset, IsReadFromAMetaNearTheTopOfThePage) {
    // The blanks put the first byte of the tag at offset MetaScanBytes, so a page that declares
    // its charset this late counts as declaring none.
    const QByteArray far = QByteArray(MetaScanBytes, ' ') + "<meta charset=utf-8>";
    // A content attribute counts only beside an http-equiv, while a charset attribute stands
    // alone. Tags inside comments and longer tag names such as metadata are passed over, and the
    // stray '>' in the title must not throw the search off.
    const std::pair<QByteArray, const char*> cases[] = {
        {"<html><head><meta charset=\"UTF-8\"></head>", "utf-8"},
        {"<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=koi8-r\">", "koi8-r"},
        {"<meta content='text/html;charset=windows-1251' http-equiv=content-type>", "windows-1251"},
        {"<meta\ncontent=\"text/html; charset = 'koi8-r'\"\nhttp-equiv=\"Content-Type\" />",
         "koi8-r"},
        {"<meta name=\"x\" content=\"text/html; charset=koi8-r\">", ""}, // no http-equiv
        {"<!-- <meta charset=koi8-r> --><p>", ""},
        {"<metadata charset=koi8-r>", ""},
        {"<title>a > b</title><meta charset=koi8-r>", "koi8-r"},
        {"<meta charset=\"koi8-r", ""}, // the tag never ends
        {far, ""},
    };
    for (const auto& [page, charset] : cases)
        EXPECT_EQ(CharsetFromMeta(page), QString::fromLatin1(charset)) << page.left(80).constData();
}

TEST(DecodePage, TheDeclaredCharsetDecidesElseTheForumsCodePage) {
    using enum PageCodePage;
    const QByteArray koi = "\xf0\xd2\xc9\xd7\xc5\xd4 \xa3";     // "Привет ё" in KOI8-R
    // The final 0x98 shows that FromCp1251 did the decoding, because it turns that byte into
    // U+FFFD.
    const QByteArray win = "\xcf\xf0\xe8\xe2\xe5\xf2 \xb8\x98"; // "Привет ё" and 0x98
    const QByteArray utf8 = QStringLiteral("Привет ё").toUtf8();
    const QString hello = QStringLiteral("Привет ё");
    const QByteArray koiMeta = "<meta charset=koi8-r>";
    // The `declared` field is the charset name DecodePage should report, or "" when neither header
    // nor page gives one. A reported name need not be the one used: with x-unknown in the header
    // and no meta, the text follows the fallback but the name is still x-unknown. With a usable
    // meta in the page, the page's name is reported instead.
    struct Case {
        QByteArray body;
        const char* contentType;
        PageCodePage fallback;
        QString text;
        const char* declared;
    };
    const Case cases[] = {
        {koi, "text/html; charset=koi8-r", Windows1251, hello, "koi8-r"},
        {koi, "text/html", Koi8r, hello, ""},
        {koi, "", Windows1251, FromCp1251(koi), ""},
        {utf8, "text/html; charset=UTF-8", Windows1251, hello, "utf-8"},
        {"<meta charset=utf-8>" + utf8, "text/html", Koi8r, "<meta charset=utf-8>" + hello,
         "utf-8"},
        // The header wins over the page.
        {koiMeta + win, "text/html; charset=windows-1251", Koi8r, koiMeta + hello + u'\uFFFD',
         "windows-1251"},
        // Windows-1251 under any of its names, byte for byte as FromCp1251 (0x98 unassigned).
        {win, "text/html; charset=cp1251", Koi8r, hello + u'\uFFFD', "cp1251"},
        // A name nobody knows gives way to the page's, then to the forum's code page.
        {koiMeta + win, "text/html; charset=x-unknown", Windows1251, koiMeta + FromKoi8r(win),
         "koi8-r"},
        {win, "text/html; charset=x-unknown", Windows1251, hello + u'\uFFFD', "x-unknown"},
        // UTF-7 could make markup of plain ASCII: refused.
        {"+ADw-b+AD4-", "text/html; charset=utf-7", Windows1251, "+ADw-b+AD4-", "utf-7"},
        // A code page that Qt knows and the forums do not use.
        {"\xbf\xe0\xd8\xd2\xd5\xe2", "text/html; charset=iso-8859-5", Windows1251,
         QStringLiteral("Привет"), "iso-8859-5"},
        // A page cannot name UTF-16 in its own ASCII: taken for UTF-8.
        {"<meta charset=utf-16>" + utf8, "", Koi8r, "<meta charset=utf-16>" + hello, "utf-8"},
    };
    for (const Case& c : cases) {
        // The body is shown in hex because its bytes are in various code pages and need not be
        // printable.
        SCOPED_TRACE(c.contentType + std::string(" / ") + c.body.left(30).toHex().constData());
        // Starts out filled, so that a case without a charset passes only if DecodePage overwrites
        // it with an empty string.
        QString declared = QStringLiteral("stale");
        EXPECT_EQ(DecodePage(c.body, c.contentType, c.fallback, &declared), c.text);
        EXPECT_EQ(declared, QString::fromLatin1(c.declared));
    }
}

} // namespace
} // namespace quellary
