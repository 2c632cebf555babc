/*
 * Pins the exact output of the text helpers that cut, decode, strip, trim and map strings, and of
 * those that repair and URL-encode KOI8-R text. Most tests are a table of inputs and expected
 * results run through one loop, which prints the input when a row fails. Where a table could not
 * cover enough, the expectation is computed independently instead, from Qt's own search, its
 * percent encoding or the system's KOI8-R converter. No test leaves state for another, so they can
 * run in any order.
 */
#include "text/codepage.h"
#include "text/textutil.h"

#include <QStringDecoder>
#include <QStringList>
#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace quellary {
namespace {

struct CutCase {
    // The two results differ only by U+0020 at the ends, and only when the end marker was found.
    QString text, start, end, between, betweenTrim;
};

TEST(GetBetween, CutsBetweenMarkersIgnoringCase) {
    // The end marker counts only after the start marker, so the leading "</b>" in the second row
    // is passed over, and "&" can serve as both markers. A missing end marker yields the whole
    // rest, which GetBetweenTrim then leaves untrimmed: "<b> x " gives " x " from both functions.
    const std::vector<CutCase> cases = {
        {"a<b>x</b>", "<B>", "</b>", "x", "x"},
        {"</b> <b>x</b>", "<b>", "</b>", "x", "x"},
        {"<b></b>", "<b>", "</b>", "", ""},
        {"<b> x </b>", "<b>", "</b>", " x ", "x"},
        {"<b> x ", "<b>", "</b>", " x ", " x "},
        {"no marker", "<b>", "</b>", "", ""},
        {"<b>\t x\u00A0 </b>", "<b>", "</b>", "\t x\u00A0 ", "\t x\u00A0"},
        {"Автор: <АВТОР> Иван </автор> <автор>Пётр</автор>", "<автор>", "</АВТОР>", " Иван ",
         "Иван"},
        {"x=1&y=2&z=3", "&", "&", "y=2", "y=2"},
    };
    for (const auto& c : cases) {
        // QString's == treats null and empty as equal, so the rows expecting "" accept either.
        EXPECT_EQ(GetBetween(c.text, c.start, c.end), c.between) << c.text.toStdString();
        EXPECT_EQ(GetBetweenTrim(c.text, c.start, c.end), c.betweenTrim) << c.text.toStdString();
    }
}

TEST(GetBetween, FindsMarkersAsQtsSearchIgnoringCaseDoes) {
    // Markers with and without a character of a single case, against texts of
    // their pieces, other cases, characters that fold alike ('ſ' is 's', the
    // Kelvin sign 'k') and surrogates.
    const QStringList markers = {
        "<b>", "</TBODY>", "Views:", "mailto:", "sk", "Ёж", "m: \r\n", "a"};
    // Markers arise when pieces land side by side: "<", "B", ">" makes a match for "<b>", and
    // U+017F followed by U+212A one for "sk". Near misses arise the same way.
    const QStringList pieces = {"<",
                                "b",
                                "B",
                                ">",
                                "/",
                                "tbody",
                                "TBODY",
                                "Views",
                                "VIEWS",
                                ":",
                                "mailto",
                                "s",
                                "S",
                                "\u017F",
                                "k",
                                "K",
                                "\u212A",
                                "ё",
                                "Ё",
                                "ж",
                                "Ж",
                                "m",
                                " ",
                                "\r\n",
                                "a",
                                "A",
                                "x",
                                "\U0001F600",
                                QString(QChar(0xD800))};
    // The constant seed makes a failure repeatable: with the same standard library, each run
    // builds the same texts.
    std::mt19937 random(7);
    // Both bounds are inclusive, hence size() - 1. A length of 0 below is wanted too, as it tests
    // the empty text.
    std::uniform_int_distribution<qsizetype> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(0, 40);
    // States the contract in plain Qt calls: null without a start marker, the whole rest without
    // an end marker, otherwise what lies between.
    const auto reference = [](const QString& text, const QString& start, const QString& end) {
        const qsizetype p = text.indexOf(start, 0, Qt::CaseInsensitive);
        if (p < 0)
            return QString();
        // Searching a copy that begins after the start marker keeps the end marker from
        // overlapping it.
        const QString rest = text.mid(p + start.size());
        const qsizetype q = rest.indexOf(end, 0, Qt::CaseInsensitive);
        return q < 0 ? rest : rest.left(q);
    };
    // Counts all mismatches, while only the first three are printed, so a broken search does not
    // flood the log.
    int failures = 0;
    for (int i = 0; i < 20000; ++i) {
        QString text;
        for (int n = length(random); n > 0; --n)
            text += pieces[pick(random)];
        // The start marker changes on each pass and the end marker after every 8, so all 64 pairs
        // come up in 64 passes and each meets at least 312 texts. For i = 10 the start is
        // markers[2], "Views:", and the end markers[1], "</TBODY>".
        const QString& start = markers[i % markers.size()];
        const QString& end = markers[(i / markers.size()) % markers.size()];
        // The short circuit matters: the counter goes up only when the results differ.
        if (GetBetween(text, start, end) != reference(text, start, end) && ++failures <= 3)
            ADD_FAILURE() << text.toStdString() << " / " << start.toStdString();
    }
    EXPECT_EQ(failures, 0);
}

TEST(MonthNumber, FirstTableEntryFoundAnywhereWins) {
    // Table order decides, not the position in the text: "Feb Jan" gives "01" although Feb stands
    // first, while "15 фев, Jan" gives "02" because the Russian entry comes before the English
    // January. Text without a month also gives "01", so a caller cannot tell it from January.
    const std::vector<std::pair<QString, QString>> cases = {
        {"12 мая 2001", "05"}, {"Март", "03"},      {"МАРТА 2003", "03"}, {"15 May 2002", "05"},
        {"ДЕК", "12"},         {"", "01"},          {"2001-13-40", "01"}, {"Feb Jan", "01"},
        {"3 июля", "07"},      {"7 ИЮНЯ", "06"},    {"oct 5", "10"},      {"сентябрь", "09"},
        {"ноя / Dec", "11"},   {"March 1", "03"},   {"August", "08"},     {"15 фев, Jan", "02"},
        {"13 ЯНВАРЯ", "01"},   {"20 апреля", "04"},
    };
    for (const auto& [text, month] : cases)
        EXPECT_EQ(MonthNumber(text), month) << text.toStdString();
}

TEST(DecodeEntities, AppliesTableOnceInOrder) {
    // The "&amp;lt;" and "&amp;#151;" rows fix the order of replacement. "&lt;" is handled before
    // "&amp;", so the "&lt;" that "&amp;" uncovers stays; "&#151;" is handled after it, so the
    // uncovered code still becomes a dash. Reordering the table would change these results.
    const std::vector<std::pair<QString, QString>> cases = {
        {"a&NBSP;b", "a b"},
        {"&amp;lt;", "&lt;"},
        {"&amp;gt;", "&gt;"},
        {"&amp;#151;", "\u2014"},
        {"&amp;quot;", "\""},
        {"&amp;#160;", " "},
        {"&amp;amp;", "&amp;"},
        {"&#8212; &apos; &unknown", "&#8212; &apos; &unknown"},
        {"&#160;&#32;&#34;&#38;&QUOT;", "  \"&\""},
        {"&#171;x&#187; &#150; &#151;", "\u00ABx\u00BB \u2013 \u2014"},
        {"&lt;b&GT; &#60;&#62;", "<b> <>"},
        {"no entities", "no entities"},
        {"", ""},
    };
    for (const auto& [text, decoded] : cases)
        EXPECT_EQ(DecodeEntities(text), decoded) << text.toStdString();
}

TEST(StripTags, RemovesTagPairsAndKeepsUnclosedRest) {
    // A tag runs from a "<" to the next ">", whatever is between: in "<<a>b>" the part "<<a>" goes
    // and "b>" stays. Nothing is put in a tag's place, so words parted only by "<br>" end up
    // joined.
    const std::vector<std::pair<QString, QString>> cases = {
        {"a<b>c</b>d", "acd"},
        {"x > y <z>", "x > y "},
        {"<a>", ""},
        {"a<b", "a<b"},
        {"<<a>b>", "b>"},
        {"a<b>c<d", "ac<d"},
        {"plain", "plain"},
        {"", ""},
        {"<p>Привет,<br>мир</p>", "Привет,мир"},
    };
    for (const auto& [text, stripped] : cases)
        EXPECT_EQ(StripTags(text), stripped) << text.toStdString();
}

TEST(TrimSpaces, RemovesOnlyU0020AtBothEnds) {
    // Unlike QString::trimmed(), tabs, line breaks and U+00A0 stay, and they also shield the
    // spaces behind them: "\r\n a \r\n" comes back unchanged.
    const std::vector<std::pair<QString, QString>> cases = {
        {"  a b  ", "a b"},
        {"ivan\t", "ivan\t"},
        {"\t", "\t"},
        {" \tx\t ", "\tx\t"},
        {"\r\n a \r\n", "\r\n a \r\n"},
        {" \u00A0Пётр\u00A0 ", "\u00A0Пётр\u00A0"},
        {"\u3000x\u2003", "\u3000x\u2003"},
        {"   ", ""},
        {"", ""},
    };
    for (const auto& [text, trimmed] : cases)
        EXPECT_EQ(TrimSpaces(text), trimmed) << text.toStdString();
}

TEST(TrimWhite, RemovesSpacesTabsCrLfOnlyAtTheirEnd) {
    struct Case {
        QString text, left, right;
    };
    // U+00A0 is not white space here and stops the trimming, so the spaces inside it survive on
    // both sides.
    const std::vector<Case> cases = {
        {" \r\n\t abc ", "abc ", " \r\n\t abc"},
        {"\n\n\r\r\t\t x \t y\r\n \n", "x \t y\r\n \n", "\n\n\r\r\t\t x \t y"},
        {"\u00A0 a \u00A0", "\u00A0 a \u00A0", "\u00A0 a \u00A0"},
        {" \t\r\n", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LTrimWhite(c.text), c.left) << c.text.toStdString();
        EXPECT_EQ(RTrimWhite(c.text), c.right) << c.text.toStdString();
    }
}

TEST(CompactSpaces, TrimsAndCollapsesSpaceRuns) {
    struct Case {
        QString text;
        bool tabsToSpaces;
        QString compacted;
    };
    // With the flag set, tabs turn into spaces before runs are collapsed and ends trimmed, so "\t
    // a \t" becomes "a". Without it a tab is an ordinary character that ends a run. U+00A0 and
    // line breaks are kept in both modes.
    const std::vector<Case> cases = {
        {"  a   b  ", false, "a b"},
        {"a\t\tb", true, "a b"},
        {"a\t\tb", false, "a\t\tb"},
        {"\t a \t", true, "a"},
        {"\t a \t", false, "\t a \t"},
        {"a \u00A0 b\n\n c", false, "a \u00A0 b\n\n c"},
        {"   ", true, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompactSpaces(c.text, c.tabsToSpaces), c.compacted) << c.text.toStdString();
}

TEST(ReplaceChars, MapsEachCharacterToItsPartner) {
    struct Case {
        QString text, from, to;
        bool caseSensitive;
        QString result;
    };
    // 17 characters with 'a' at both ends. The first position must win, so 'a' maps to '0' and the
    // final 'Z' of the partner string must not appear.
    const QString longFrom = "abcdefghijklmnopa";
    // When the partner string is shorter, its last character serves for the rest: with "xy", 'j'
    // and 'p' both become 'y'. An empty one deletes the matches, and surplus partners are ignored.
    // Output is not mapped again: 'P' becomes 'F' and stays so, although 'f' is in the list too.
    const std::vector<Case> cases = {
        {"ABC", "abc", "xyz", false, "xyz"},
        {"ABC", "abc", "xyz", true, "ABC"},
        {"abc", "abc", "x", true, "xxx"},
        {"abc", "b", "", true, "ac"},
        {"abc", "ab", "xyzw", true, "xyc"},
        {"aXa", "aa", "12", true, "1X1"},
        {"Привет", "пр", "PR", false, "PRивет"},
        {"ПРИВЕТ мир", "ПРМ", "prm", false, "prИВЕТ mиr"},
        {"Ёлка ёж", "ё", "е", false, "елка еж"},
        {"PAPA", longFrom, "0123456789ABCDEFZ", false, "F0F0"},
        {"pa!", longFrom, "0123456789ABCDEFZ", true, "F0!"},
        {"Ajp", longFrom, "", false, ""},
        {"Ajpz", longFrom, "xy", false, "xyyz"},
        {"a\u2013b\u2014c\u2013", "\u2014\u2013", "-", true, "a-b-c-"},
        {"\u0531\u0561b", "\u0561", "x", false, "xxb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReplaceChars(c.text, c.from, c.to, c.caseSensitive), c.result)
            << c.text.toStdString() << " / " << c.from.toStdString();
}

TEST(KoiToWin, RepairsKoiTextReadAsWindows) {
    // "Привет, мир" and "Объём, ЁЖ" sent in KOI8-R and decoded as Windows-1251.
    const std::vector<std::pair<QByteArray, QString>> cases = {
        {"\xF0\xD2\xC9\xD7\xC5\xD4, \xCD\xC9\xD2", "Привет, мир"},
        {"\xEF\xC2\xDF\xA3\xCD, \xB3\xF6", "Объём, ЁЖ"},
    };
    for (const auto& [koi, text] : cases) {
        // Byte F0 is 'П' in KOI8-R but 'р' in Windows-1251, so the misread text begins with 'р'
        // and KoiToWin has to turn it back into 'П'.
        const QString misread = FromCp1251(koi);
        EXPECT_EQ(KoiToWin(misread), text) << text.toStdString();
        EXPECT_EQ(WinToKoi(text), misread) << text.toStdString();
    }
    // Checks the decoder against a written-out result, since the loop above uses its output on
    // both sides.
    EXPECT_EQ(FromCp1251("\xEF\xC2\xDF\xA3\xCD"), "пВЯЈН");

    // 'ё' and 'Ё' change places with the letters their KOI8-R codes stand for.
    EXPECT_EQ(KoiToWin("Ёё Јі"), "іЈ ёЁ");
    // Being a swap, it reads the same in both directions: 'Ё' with 'і', and 'ё' with 'Ј'.
    EXPECT_EQ(WinToKoi("Ёё Јі"), "іЈ ёЁ");
    // Characters outside the mapping, even Cyrillic ones such as 'Ђ', must pass through unchanged.
    EXPECT_EQ(KoiToWin("Latin 123 № Ђ"), "Latin 123 № Ђ");
    EXPECT_EQ(WinToKoi("Latin 123 № Ђ"), "Latin 123 № Ђ");
}

TEST(KoiToWin, IsInverseOfWinToKoiOnAllLetters) {
    QString all;
    // Covers U+0400 to U+045F, beyond the Russian letters, so two letters mapped onto one would
    // show up as a failed round trip.
    for (char16_t c = u'\u0400'; c < u'\u0460'; ++c)
        all.append(QChar(c));
    all += " abc XYZ 09 ,.!";
    EXPECT_EQ(WinToKoi(KoiToWin(all)), all);
    EXPECT_EQ(KoiToWin(WinToKoi(all)), all);
    // Two functions that changed nothing would pass both round trips; this line rules them out.
    EXPECT_NE(KoiToWin(all), all);
}

TEST(UrlEncodeKoi, EncodesEveryCharacterOutsideTheUnreservedSet) {
    // Each character is encoded by itself: one KOI8-R byte if the code page has it, otherwise its
    // UTF-8 bytes, so one result may mix both. A space becomes "%20", not "+", and "%" is escaped
    // as well, so encoding a text twice changes it again.
    const std::vector<std::pair<QString, QString>> cases = {
        {"привет", "%D0%D2%C9%D7%C5%D4"},
        {"a б", "a%20%C2"},
        {"ЮЪюъ", "%E0%FF%C0%DF"},
        {"Ёё", "%B3%A3"},
        {"a?b#c", "a%3Fb%23c"},
        {"/../x", "%2F..%2Fx"},
        {"a b\r\nc\t", "a%20b%0D%0Ac%09"},
        {"100%", "100%25"},
        {"&+=;:@!*'()[]$,\"<>\\^`{|}",
         "%26%2B%3D%3B%3A%40%21%2A%27%28%29%5B%5D%24%2C%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {"AZaz09-._~", "AZaz09-._~"},
        {QString(QChar(0)) + "\x7F", "%00%7F"},
        // KOI8-R signs.
        {"\u00A0\u00A9\u2500\u00F7", "%9A%BF%80%9F"},
        // Outside KOI8-R: UTF-8 bytes; a lone surrogate as U+FFFD.
        {"\u03A9\u20AC", "%CE%A9%E2%82%AC"},
        {QString::fromUcs4(U"\U0001F600"), "%F0%9F%98%80"},
        {QString(QChar(0xD800)) + "x" + QChar(0xDC00), "%EF%BF%BDx%EF%BF%BD"},
        {"", ""},
    };
    for (const auto& [text, encoded] : cases)
        EXPECT_EQ(UrlEncodeKoi(text), encoded) << text.toStdString();
}

TEST(UrlEncodeKoi, WritesTheKoiByteOfEveryKoiCharacter) {
    // Every character of KOI8-R as the system's converter reads the code page.
    QStringDecoder koi("KOI8-R");
    // Not every Qt build can convert KOI8-R. Stopping here gives one clear failure instead of a
    // meaningless comparison for each byte.
    ASSERT_TRUE(koi.isValid());
    for (int b = 0; b < 256; ++b) {
        const QString c = koi.decode(QByteArray(1, char(b)));
        ASSERT_EQ(c.size(), 1) << b;
        // Qt's percent encoding serves to tell which bytes are unreserved: 'A' comes back
        // unchanged and is expected as itself, while byte 0x20 does not and is expected as "%20",
        // with uppercase hex digits.
        const QString expected =
            QByteArray(1, char(b)).toPercentEncoding("", "", '%') == QByteArray(1, char(b))
                ? c
                : QString::asprintf("%%%02X", b);
        EXPECT_EQ(UrlEncodeKoi(c), expected) << b;
    }
}

TEST(TextUtilities, HandleLargePageWithManyTags) {
    // About 1 MB with 10,000 tagged and escaped pieces.
    constexpr int kPieces = 10000;
    // A piece is 120 characters plus its number, which brings the page to about 1.24 million
    // characters.
    const QString filler(90, u'x');
    QString page;
    QString expectedStripped;
    QString expectedDecoded;
    for (int i = 0; i < kPieces; ++i) {
        const QString n = QString::number(i);
        page += "<td class=\"c\">" + filler + n + "&amp;&nbsp;</td>";
        // Stripping must leave entities alone and decoding must leave tags alone, so each expected
        // text keeps what the other function removes.
        expectedStripped += filler + n + "&amp;&nbsp;";
        expectedDecoded += "<td class=\"c\">" + filler + n + "& </td>";
    }
    page += "<b>END</b>";
    expectedStripped += "END";
    expectedDecoded += "<b>END</b>";
    ASSERT_GT(page.size(), 1'000'000);

    EXPECT_EQ(StripTags(page), expectedStripped);
    EXPECT_EQ(DecodeEntities(page), expectedDecoded);
    // The only "<b>" is at the very end, so the search has to cross the whole page.
    EXPECT_EQ(GetBetween(page, "<B>", "</B>"), "END");
    // The numbers stop at 9999, so this marker fits only the last piece, and the cut runs on over
    // the closing cell into the final tag.
    EXPECT_EQ(GetBetween(page, "9999&AMP;", "</b>"), "&nbsp;</td><b>END");
}

} // namespace
} // namespace quellary
