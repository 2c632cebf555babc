// ReplaceInOrder against the series of QString::replace calls the page clean-ups
// made before it, and DecodeEntities against its former one-entity-at-a-time form:
// on every short text over the characters that matter to each chain, and on random
// texts made of pieces of the chain's own patterns, small and page-sized.

#include "text/textutil.h"

#include <QString>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <random>
#include <vector>

namespace quellary {
namespace {

struct Chain {
    const char* name;
    std::vector<Replacement> steps;
    Qt::CaseSensitivity cs;
};

// The chains the importers and parsers use, and a few that stress overlaps.
const std::vector<Chain>& Chains() {
    static const std::vector<Chain> chains = {
        {"vtr page",
         {{u"\n: ", u"\n"}, {u"\r\n", u"\n"}, {u"\n", u"\r\n"}, {u"&quot;", u"\""}},
         Qt::CaseSensitive},
        {"kmb page", {{u"&amp;", u"&"}, {u"&quot;", u"\""}}, Qt::CaseSensitive},
        {"kmb text", {{u"<br>", u"\r\n"}}, Qt::CaseSensitive},
        {"kmb paragraphs", {{u"<p>", u"\r\n\r\n"}}, Qt::CaseSensitive},
        {"plimek text",
         {{u"<DD>", u""},
          {u"</DD>", u"\r\n"},
          {u"<I>", u""},
          {u"</I>", u""},
          {u"<ul>", u""},
          {u"</ul>", u""},
          {u"<li>", u""},
          {u"</li>", u"\r\n"},
          {u"<P>", u"\r\n"},
          {u"<A href=", u" href="},
          {u"</A>", u""},
          {u">J<", u"> :-)<"}},
         Qt::CaseInsensitive},
        {"zavlin text",
         {{u"<DD>", u""},
          {u"</DD>", u"\r\n"},
          {u"<I>", u""},
          {u"</I>", u""},
          {u"<ul>", u""},
          {u"</ul>", u""},
          {u"<li>", u""},
          {u"</li>", u"\r\n"},
          {u"<P>", u"\r\n"},
          {u"Ответы и комментарии:", u""},
          {u"<A href=", u" href="},
          {u"</A>", u""}},
         Qt::CaseInsensitive},
        {"bekt line breaks",
         {{u"<BR>", u"\r\n"}, {u"<P>", u"\r\n"}, {u"</P>", u"\r\n"}},
         Qt::CaseInsensitive},
        {"bekt links", {{u"<A href=", u" href="}, {u"</A>", u""}}, Qt::CaseInsensitive},
        {"bekt subject", {{u"&nbsp;", u""}}, Qt::CaseInsensitive},
        {"lun subject", {{u"  ", u""}, {u"\r\n", u""}}, Qt::CaseSensitive},
        {"lun text", {{u"                  ", u""}, {u"\r\n", u""}}, Qt::CaseSensitive},
        {"lun line breaks", {{u"<BR>", u"\r\n"}}, Qt::CaseInsensitive},
        // Self-overlapping needles, a replacement that feeds the next step, one
        // that would match its own step again.
        {"overlaps",
         {{u"aab", u"b"}, {u"abab", u"x"}, {u"bb", u"ab"}, {u"xa", u"aa"}},
         Qt::CaseInsensitive},
        {"growth", {{u"a", u"aa"}, {u"aaa", u""}}, Qt::CaseSensitive},
    };
    return chains;
}

// The clean-ups as they were: one QString::replace over the whole text per step.
QString StepByStep(QString text, const Chain& chain) {
    for (const Replacement& r : chain.steps)
        text.replace(r.from.toString(), r.to.toString(), chain.cs);
    return text;
}

// DecodeEntities as it was: one left-to-right scan per entity, in table order.
QString ReplaceEntityOld(const QString& text, QStringView entity, QStringView replacement) {
    const QStringView s(text);
    const auto nextHit = [&](qsizetype from) {
        for (qsizetype p = s.indexOf(u'&', from); p >= 0; p = s.indexOf(u'&', p + 1)) {
            if (s.size() - p >= entity.size() &&
                s.sliced(p, entity.size()).compare(entity, Qt::CaseInsensitive) == 0)
                return p;
        }
        return qsizetype(-1);
    };
    qsizetype hit = nextHit(0);
    if (hit < 0)
        return text;
    QString out;
    qsizetype from = 0;
    while (hit >= 0) {
        out.append(s.sliced(from, hit - from));
        out.append(replacement);
        from = hit + entity.size();
        hit = nextHit(from);
    }
    out.append(s.sliced(from));
    return out;
}

const Chain& Entities() {
    static const Chain entities = {"entities",
                                   {{u"&nbsp;", u" "},
                                    {u"&gt;", u">"},
                                    {u"&#62;", u">"},
                                    {u"&lt;", u"<"},
                                    {u"&#60;", u"<"},
                                    {u"&amp;", u"&"},
                                    {u"&quot;", u"\""},
                                    {u"&#171;", u"\u00AB"},
                                    {u"&#187;", u"\u00BB"},
                                    {u"&#160;", u" "},
                                    {u"&#32;", u" "},
                                    {u"&#34;", u"\""},
                                    {u"&#38;", u"&"},
                                    {u"&#150;", u"\u2013"},
                                    {u"&#151;", u"\u2014"}},
                                   Qt::CaseInsensitive};
    return entities;
}

QString DecodeEntitiesOld(const QString& text) {
    QString s = text;
    for (const Replacement& e : Entities().steps) {
        if (!s.contains(u'&'))
            break;
        s = ReplaceEntityOld(s, e.from, e.to);
    }
    return s;
}

// The characters of a chain's needles (both cases when case is ignored) and one
// character that occurs in none.
QString AlphabetOf(const Chain& chain) {
    QString alphabet = QStringLiteral("x");
    const auto add = [&](QChar c) {
        if (!alphabet.contains(c))
            alphabet.append(c);
    };
    for (const Replacement& r : chain.steps)
        for (const QChar c : r.from) {
            add(c);
            if (chain.cs == Qt::CaseInsensitive) {
                add(c.toUpper());
                add(c.toLower());
            }
        }
    return alphabet;
}

// Calls `check` with every text over `alphabet` of up to `maxLength` characters.
void ForEveryText(const QString& alphabet, int maxLength,
                  const std::function<void(const QString&)>& check) {
    QString text;
    const std::function<void()> extend = [&] {
        check(text);
        if (text.size() == maxLength)
            return;
        for (const QChar c : alphabet) {
            text.append(c);
            extend();
            text.chop(1);
        }
    };
    extend();
}

// The longest length whose texts over `alphabet` number at most `budget`.
int LengthWithin(qsizetype alphabet, qsizetype budget) {
    int length = 0;
    for (qsizetype count = alphabet; count <= budget; count *= alphabet)
        ++length;
    return length;
}

// Random text made of the chain's needles, their beginnings and ends, its
// replacements, characters that fold like letters of the needles ('ſ' is 's', the
// Kelvin sign 'k'), surrogates and other letters; letter case flipped at random.
QString RandomText(const Chain& chain, std::mt19937& random, qsizetype size) {
    std::vector<QString> pieces;
    for (const Replacement& r : chain.steps) {
        const QString from = r.from.toString();
        pieces.push_back(from);
        pieces.push_back(r.to.toString());
        for (qsizetype n = 1; n < from.size(); ++n) {
            pieces.push_back(from.first(n));
            pieces.push_back(from.sliced(n));
        }
    }
    for (const char16_t* other : {u"x", u" ", u"\r", u"\n", u"\u017F", u"\u212A", u"\u0130",
                                  u"\U0001F600", u"\xD800", u"Ё", u"я", u"&", u"<", u">"})
        pieces.push_back(QString::fromUtf16(other));

    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::bernoulli_distribution flip(0.3);
    QString text;
    while (text.size() < size) {
        QString piece = pieces[pick(random)];
        for (QChar& c : piece)
            if (flip(random))
                c = c.isUpper() ? c.toLower() : c.toUpper();
        text += piece;
    }
    return text;
}

TEST(ReplaceInOrder, SameAsStepByStepOnEveryShortText) {
    for (const Chain& chain : Chains()) {
        const QString alphabet = AlphabetOf(chain);
        int failures = 0;
        ForEveryText(alphabet, std::max(3, LengthWithin(alphabet.size(), 200'000)),
                     [&](const QString& text) {
                         const QString expected = StepByStep(text, chain);
                         const QString got = ReplaceInOrder(text, chain.steps, chain.cs);
                         if (got != expected && ++failures <= 3)
                             ADD_FAILURE() << chain.name << ": " << text.toStdString();
                     });
        EXPECT_EQ(failures, 0) << chain.name;
    }
}

TEST(ReplaceInOrder, SameAsStepByStepOnRandomTextsAndPages) {
    std::mt19937 random(20020222);
    for (const Chain& chain : Chains()) {
        int failures = 0;
        // Page-sized texts cross the pieces the text is fed in many times.
        for (const qsizetype size : {40, 40, 40, 40, 40, 300, 300, 300, 200'000}) {
            for (int i = 0; i < (size < 1000 ? 400 : 3); ++i) {
                const QString text = RandomText(chain, random, size);
                if (ReplaceInOrder(text, chain.steps, chain.cs) != StepByStep(text, chain) &&
                    ++failures <= 3)
                    ADD_FAILURE() << chain.name << ": " << text.left(300).toStdString();
            }
        }
        EXPECT_EQ(failures, 0) << chain.name;
    }
}

TEST(ReplaceInOrder, OverlappingCasesOfThePageCleanUps) {
    const auto vtr = Chains()[0];
    const auto kmb = Chains()[1];
    const std::vector<std::tuple<const Chain*, QString, QString>> cases = {
        {&vtr, "a\r\n: b", "a\r\nb"},
        {&vtr, "a\n: : b", "a\r\n: b"},
        {&vtr, "\n\r\n\r\r\n", "\r\n\r\n\r\r\n"},
        {&vtr, "&qu&quot;ot;", "&qu\"ot;"},
        {&vtr, "&QUOT;", "&QUOT;"},
        {&kmb, "&amp;quot;", "\""},
        {&kmb, "&amp;amp;quot;", "&amp;quot;"},
        {&kmb, "&&amp;amp;", "&&amp;"},
    };
    for (const auto& [chain, text, result] : cases)
        EXPECT_EQ(ReplaceInOrder(text, chain->steps, chain->cs), result) << text.toStdString();
    EXPECT_EQ(ReplaceInOrder(QStringLiteral("abc"), {}, Qt::CaseSensitive), "abc");
    EXPECT_EQ(ReplaceEvery(u"<BR>a<br>", u"<br>", u"\r\n", Qt::CaseInsensitive), "\r\na\r\n");
    EXPECT_EQ(ReplaceEvery(u"<BR>a<br>", u"<br>", u"\r\n", Qt::CaseSensitive), "<BR>a\r\n");
}

TEST(DecodeEntities, SameAsOneEntityAtATime) {
    const Chain& entities = Entities();
    int failures = 0;
    const auto check = [&](const QString& text) {
        if (DecodeEntities(text) != DecodeEntitiesOld(text) && ++failures <= 3)
            ADD_FAILURE() << text.toStdString();
    };
    // Every text of up to 5 characters over '&', '#', ';' and the characters of the
    // shorter entities.
    ForEveryText(QStringLiteral("&#;amplgtAG6x"), 5, check);
    std::mt19937 random(1899);
    for (const qsizetype size : {30, 200})
        for (int i = 0; i < 2000; ++i)
            check(RandomText(entities, random, size));
    for (int i = 0; i < 3; ++i)
        check(RandomText(entities, random, 200'000));
    EXPECT_EQ(failures, 0);
}

} // namespace
} // namespace quellary
