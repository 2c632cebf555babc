// The store of the texts behind the tree's message nodes: which stored bytes
// are kept as they are, rows and authors over several chunks and after
// clearing, the dates its labels show, and the sort heads against the order
// of the texts themselves.

#include "browser/messagestore.h"
#include "text/casefold.h"

#include <QString>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace quellary;

namespace {

std::string bytes(const QString& s) {
    return s.toUtf8().toStdString();
}

// What fromUtf8 makes of the bytes is the same bytes again, and they do not
// begin with a byte order mark (which fromUtf8 drops).
bool readsAsItself(const std::string& b) {
    if (b.rfind("\xEF\xBB\xBF", 0) == 0)
        return false;
    return QString::fromUtf8(b.data(), qsizetype(b.size())).toUtf8().toStdString() == b;
}

TEST(MessageStoreTest, PlainUtf8IsExactlyWhatReadsAsItself) {
    struct Case {
        std::string bytes;
        bool plain;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii, longer than eight", true},
        {"Тема", true},
        {"abcdefg\xD0", false},        // cut short right after eight ASCII bytes
        {"abcdefgh\xD0\xB0xyz", true}, // a two-byte letter after eight ASCII bytes
        {"\xEF\xBB\xBF"
         "x",
         false},                     // a leading byte order mark
        {"x\xEF\xBB\xBF", true},     // one further on is a character
        {"\xC1\xBF", false},         // overlong two bytes
        {"\xE0\x9F\xBF", false},     // overlong three bytes
        {"\xE0\xA0\x80", true},      // the smallest three-byte form
        {"\xED\x9F\xBF", true},      // U+D7FF
        {"\xED\xA0\x80", false},     // a surrogate
        {"\xF0\x8F\xBF\xBF", false}, // overlong four bytes
        {"\xF0\x90\x80\x80", true},  // U+10000
        {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
        {"\xF4\x90\x80\x80", false}, // beyond U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\x80", false},        // a lone continuation byte
        {"\xE2\x82", false},    // cut short
        {"\xE2\x82\xAC", true}, // €
        {std::string("a\0b", 3), true},
        {"\xFF", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsPlainUtf8(c.bytes), c.plain) << testing::PrintToString(c.bytes);
        EXPECT_EQ(readsAsItself(c.bytes), c.plain) << testing::PrintToString(c.bytes);
    }

    // Byte strings made mostly of the bytes where the forms begin and end,
    // some behind a run of ASCII that is read eight bytes at a time, and
    // well-formed texts of random characters.
    const unsigned char edges[] = {0x00, 'a',  0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                                   0xBB, 0xBF, 0xC0, 0xC1, 0xC2, 0xD0, 0xDF, 0xE0,
                                   0xED, 0xEE, 0xEF, 0xF0, 0xF3, 0xF4, 0xF5, 0xFF};
    std::mt19937 random(20030309);
    for (int i = 0; i < 200000; ++i) {
        std::string b(size_t(random() % 3 == 0 ? 8 + random() % 3 : 0), 'x');
        for (int n = int(random() % 10); n > 0; --n)
            b += char(edges[random() % std::size(edges)]);
        ASSERT_EQ(IsPlainUtf8(b), readsAsItself(b)) << testing::PrintToString(b);
    }
    for (int i = 0; i < 20000; ++i) {
        std::u32string text;
        for (int n = int(random() % 6); n > 0; --n) {
            char32_t c = char32_t(random() % 0x110000);
            if (c >= 0xD800 && c <= 0xDFFF)
                c = 0x41;
            text += c;
        }
        const std::string b =
            QString::fromUcs4(text.data(), qsizetype(text.size())).toUtf8().toStdString();
        ASSERT_EQ(IsPlainUtf8(b), text.empty() || text[0] != 0xFEFF) << testing::PrintToString(b);
    }
}

// A full chunk and one after it: rows are numbered on over the chunks, and an
// author's bytes get one id for the whole store, whatever the chunk shows in
// its labels; authors are kept as stored, spaces and all.
TEST(MessageStoreTest, RowsAndAuthorsRunOnOverChunks) {
    MessageStore store;
    auto first = std::make_unique<MessageStore::Chunk>(true, false);
    const std::string authors[] = {"Иван", " Иван", "", "Анна"};
    for (int i = 0; !first->isFull(); ++i)
        first->add(bytes(QStringLiteral("тема %1").arg(i)), authors[i % 4], 0);
    ASSERT_EQ(first->size(), MessageStore::ChunkRows);
    MessageStore::Chunk* a = first.get();
    EXPECT_EQ(store.append(std::move(first), false), 0u);

    // Labels without the author: its id is still there for the author branch.
    auto second = std::make_unique<MessageStore::Chunk>(false, false);
    second->add("вторая", "Анна", 0);
    second->add("третья", "Борис", 0);
    second->add("четвёртая", "", 0);
    MessageStore::Chunk* b = second.get();
    const quint32 base = store.append(std::move(second), false);
    EXPECT_EQ(base, quint32(MessageStore::ChunkRows));

    EXPECT_EQ(store.authorCount(), 5u); // the empty one and four
    EXPECT_EQ(a->author(2), 0u);
    EXPECT_NE(a->author(0), a->author(1));
    EXPECT_EQ(store.author(a->author(1)), QStringLiteral(" Иван"));
    EXPECT_EQ(b->author(0), a->author(3));
    EXPECT_EQ(store.author(b->author(1)), QStringLiteral("Борис"));
    EXPECT_EQ(b->author(2), 0u);

    const quint32 last = MessageStore::ChunkRows - 1;
    EXPECT_EQ(store.label(last), QStringLiteral("тема %1 - Анна").arg(last));
    EXPECT_EQ(store.label(last - 1), QStringLiteral("тема %1 - (...пусто...)").arg(last - 1));
    EXPECT_EQ(store.label(last - 2), QStringLiteral("тема %1 -  Иван").arg(last - 2));
    EXPECT_EQ(store.label(base), QStringLiteral("вторая"));
    EXPECT_EQ(store.label(base + 2), QStringLiteral("четвёртая"));

    // Cleared, the store numbers rows and authors from the start again.
    store.clear();
    EXPECT_EQ(store.authorCount(), 1u);
    auto again = std::make_unique<MessageStore::Chunk>(true, true);
    again->add("снова", "Борис", 20030309);
    MessageStore::Chunk* c = again.get();
    EXPECT_EQ(store.append(std::move(again), false), 0u);
    EXPECT_EQ(c->author(0), 1u);
    EXPECT_EQ(store.label(0), QStringLiteral("снова - Борис - 09.03.03"));
}

// The date a label ends in: two digits each of day, month and year.
TEST(MessageStoreTest, LabelsShowTheDateAsDayMonthAndTwoDigitYear) {
    struct Case {
        quint32 ymd;
        QString label;
    };
    const Case cases[] = {
        {20030309, QStringLiteral("т - a - 09.03.03")},
        {18991230, QStringLiteral("т - a - 30.12.99")},
        {20000101, QStringLiteral("т - a - 01.01.00")},
        {20101231, QStringLiteral("т - a - 31.12.10")},
        {0, QStringLiteral("т - a - ")}, // no date
    };
    MessageStore store;
    auto chunk = std::make_unique<MessageStore::Chunk>(true, true);
    for (const Case& c : cases)
        chunk->add("т", "a", c.ymd);
    const quint32 first = store.append(std::move(chunk), false);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(store.label(first + quint32(i)), cases[i].label) << cases[i].ymd;
}

// Sorting takes two labels' order from their heads wherever the heads differ:
// there they must order the labels as the full comparison does. The heads of
// a chunk appended without them are not there, nor any after they are dropped.
TEST(MessageStoreTest, SortHeadsOrderLabelsAsTheTextsCompare) {
    const std::string subjects[] = {
        "",
        "a",
        "A",
        std::string("a\0", 2),
        std::string("a\0b", 3),
        "Ёлка",
        "елка",
        "Елки",
        "ель",
        "все",
        "всё",
        "ВСЁ",
        "0123456789abcde",   // fifteen units
        "0123456789abcdef",  // sixteen
        "0123456789abcdefg", // seventeen
        "0123456789ABCDEFh",
        "0123456789abcdeF",
        "😀 смайлик",
        "\xEE\x80\x80 private",
        "Re: Тема",
        "re: тема",
        "Re: Тема длинная, длиннее шестнадцати",
        "Re: Тема длинная, длиннее шестнадцати букв",
        "\xD0 не UTF-8",
    };
    const std::string authors[] = {"", "Иван", "иван", "Ёж"};
    MessageStore store;
    auto chunk = std::make_unique<MessageStore::Chunk>(true, true);
    int n = 0;
    for (const std::string& s : subjects)
        for (const std::string& a : authors)
            chunk->add(s, a, n++ % 3 ? 20030309u : 0u);
    const int rows = chunk->size();
    const quint32 first = store.append(std::move(chunk), true);
    auto noHeads = std::make_unique<MessageStore::Chunk>(true, true);
    noHeads->add("без начал", "", 0);
    const quint32 without = store.append(std::move(noHeads), false);
    EXPECT_EQ(store.sortHead(without), nullptr);

    const auto headOrder = [](const quint64* x, const quint64* y) {
        for (int w = 0; w < MessageStore::SortHeadWords; ++w)
            if (x[w] != y[w])
                return x[w] < y[w] ? -1 : 1;
        return 0;
    };
    const auto sign = [](int v) { return (v > 0) - (v < 0); };
    int decidedByHeads = 0;
    for (int i = 0; i < rows; ++i) {
        const quint64* hi = store.sortHead(first + quint32(i));
        ASSERT_NE(hi, nullptr);
        const QString li = store.label(first + quint32(i));
        for (int j = 0; j < rows; ++j) {
            const quint64* hj = store.sortHead(first + quint32(j));
            const QString lj = store.label(first + quint32(j));
            const int byHeads = headOrder(hi, hj);
            if (byHeads == 0)
                continue; // the full labels decide
            ++decidedByHeads;
            ASSERT_EQ(byHeads, sign(CompareForSorting(li, lj)))
                << li.toStdString() << " | " << lj.toStdString();
        }
    }
    EXPECT_GT(decidedByHeads, rows * rows / 2);
    store.dropSortHeads();
    EXPECT_EQ(store.sortHead(first), nullptr);
}

} // namespace
