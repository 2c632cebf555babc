#include "text/codepage.h"

#include <QSet>
#include <gtest/gtest.h>

#include <vector>

namespace quellary {
namespace {

TEST(Cp1251, RoundTripsEveryAssignedByte) {
    QByteArray bytes;
    for (int b = 0; b < 256; ++b) {
        if (b != 0x98)
            bytes.append(static_cast<char>(b));
    }
    const QString text = FromCp1251(bytes);
    ASSERT_EQ(text.size(), 255);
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
        const QByteArray b(1, static_cast<char>(byte));
        EXPECT_EQ(FromCp1251(b), QString(QChar(ch))) << int(byte);
        EXPECT_EQ(ToCp1251(QString(QChar(ch))), b) << int(byte);
    }
    EXPECT_EQ(FromCp1251("\x98"), QString(QChar(u'\uFFFD')));
    EXPECT_EQ(FromCp1251("\xcf\xf0\xe8\xe2\xe5\xf2, world"), "Привет, world");
}

TEST(Cp1251, UnencodableCharactersBecomeQuestionMarks) {
    EXPECT_EQ(ToCp1251("a\u00E9b\u4E2D\uFFFD"), "a?b??");
    // A character outside the basic plane is one '?', not two.
    EXPECT_EQ(ToCp1251(QString::fromUcs4(U"x\U0001F600y")), "x?y");
    EXPECT_EQ(ToCp1251(QString(QChar(0xD800)) + "z"), "?z");
    EXPECT_FALSE(IsCp1251Encodable(QChar(0x00E9)));
    EXPECT_FALSE(IsCp1251Encodable(QChar(0xFFFD)));
    EXPECT_TRUE(IsCp1251Encodable(QChar(u'\0')));
    EXPECT_TRUE(ToCp1251("").isEmpty());
    EXPECT_TRUE(FromCp1251("").isEmpty());
}

} // namespace
} // namespace quellary
