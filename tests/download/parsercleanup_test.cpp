// The configured forums' parsers against their former replace-by-replace forms on
// random pages: the text clean-ups (subject, text) give what a QString::replace per
// step and the entity table applied one entity at a time gave.

#include "download/configured/parsebekt.h"
#include "download/configured/parselun.h"
#include "download/configured/parseplmk.h"
#include "download/configured/parsezavlin.h"
#include "support/testsupport.h"
#include "text/textutil.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

namespace quellary {
namespace {

using Steps = std::vector<std::pair<QString, QString>>;

// Each step runs over the whole result of the steps before it, so a later step also sees text that
// an earlier one made or joined up. The order of a table is therefore part of the expected result.
QString StepByStep(QString t, const Steps& steps, Qt::CaseSensitivity cs) {
    for (const auto& [from, to] : steps)
        t.replace(from, to, cs);
    return t;
}

// The order decides what becomes of doubly coded text: &amp;quot; turns into &quot; at the &amp;
// step and then into a quote mark, while &amp;lt; ends as &lt; because the &lt; step has already
// passed.
QString DecodeEntitiesOld(const QString& text) {
    static const Steps entities = {
        {"&nbsp;", " "},      {"&gt;", ">"},        {"&#62;", ">"},       {"&lt;", "<"},
        {"&#60;", "<"},       {"&amp;", "&"},       {"&quot;", "\""},     {"&#171;", "\u00AB"},
        {"&#187;", "\u00BB"}, {"&#160;", " "},      {"&#32;", " "},       {"&#34;", "\""},
        {"&#38;", "&"},       {"&#150;", "\u2013"}, {"&#151;", "\u2014"},
    };
    return StepByStep(text, entities, Qt::CaseInsensitive);
}

// Tags are stripped before entities are decoded, so an escaped tag such as &lt;b&gt; comes out as
// readable text instead of being removed.
QString CleanUpOld(const QString& text) {
    QString t = TrimSpaces(DecodeEntitiesOld(StripTags(text)));
    return TrimSpaces(RTrimWhite(LTrimWhite(t)));
}

const QString CrLf = "\r\n";

// The link step takes away the opening bracket, so the tag strip in CleanUpOld no longer meets a
// tag there and the address stays in the text. The J step comes last because dropping </A> can
// first bring a bracket and the J together.
const Steps PlimekSteps = {
    {"<DD>", ""},  {"</DD>", CrLf},        {"<I>", ""},  {"</I>", ""},
    {"<ul>", ""},  {"</ul>", ""},          {"<li>", ""}, {"</li>", CrLf},
    {"<P>", CrLf}, {"<A href=", " href="}, {"</A>", ""}, {">J<", "> :-)<"},
};
const Steps ZavlinSteps = {
    {"<DD>", ""},
    {"</DD>", CrLf},
    {"<I>", ""},
    {"</I>", ""},
    {"<ul>", ""},
    {"</ul>", ""},
    {"<li>", ""},
    {"</li>", CrLf},
    {"<P>", CrLf},
    {"Ответы и комментарии:", ""},
    {"<A href=", " href="},
    {"</A>", ""},
};

// The text fields of three parsers are expected as one space when empty; the subjects and the
// lun_bekt text skip this step.
QString OrSpace(const QString& t) {
    return t.isEmpty() ? QStringLiteral(" ") : t;
}

// The former "Текст" and "Тема" of each parser.
QString PlimekTextOld(const QString& page) {
    QString t = GetBetween(page, "<DIV class=divMessage>", "</div>");
    t = GetBetween(t, "<dd>", "<hr>");
    return OrSpace(CleanUpOld(StepByStep(t, PlimekSteps, Qt::CaseInsensitive)));
}

QString ZavlinTextOld(const QString& page) {
    const QString t = GetBetween(page, "<DD>", "</div>");
    return OrSpace(CleanUpOld(StepByStep(t, ZavlinSteps, Qt::CaseInsensitive)));
}

QString BektSubjectOld(const QString& page) {
    QString t = GetBetween(page, "<title>", "</title>");
    // Removed before decoding could make a space of it: a&nbsp;b gives ab, but a&#160;b gives a b.
    // Nothing is trimmed here and no tags are stripped.
    t.remove("&nbsp;", Qt::CaseInsensitive);
    return DecodeEntitiesOld(t);
}

QString BektTextOld(const QString& page) {
    QString t = GetBetween(page, "<DIV class=message>", "</DIV>");
    const qsizetype firstLinkEnd = t.indexOf("</A>", 0, Qt::CaseInsensitive);
    if (firstLinkEnd >= 0)
        t = t.mid(firstLinkEnd + 4);
    t = StepByStep(t, {{"<BR>", CrLf}, {"<P>", CrLf}, {"</P>", CrLf}}, Qt::CaseInsensitive);
    // The start of the message after the head, as the parser finds it.
    const qsizetype head = t.indexOf("m: " + CrLf + CrLf, 0, Qt::CaseInsensitive);
    // When the head is not found indexOf gives -1 and p0 is 0. On the test's page the text now
    // starts with " from: " and two line ends, so head is 4, p0 is 5, and p0 + 6 = 11 is the first
    // character after them.
    const qsizetype p0 = head + 1;
    qsizetype last = -1;
    // A later "m:" in the body moves the start too: the last one wins and 6 characters are skipped
    // from it. With the body "m: hello" the m stands at 11, the start is 17 and only "lo" is left.
    // A start past the end gives an empty text, returned as one space.
    for (qsizetype f = t.indexOf("m:", p0 + 1, Qt::CaseInsensitive); f >= 0;
         f = t.indexOf("m:", f + 2, Qt::CaseInsensitive))
        last = f;
    const qsizetype start = last >= 0 ? last + 6 : p0 == 0 ? 0 : p0 + 6;
    t = TrimSpaces(t.mid(start));
    // A message that begins with a link begins with a space after this step, so it has to be
    // trimmed again.
    t = StepByStep(t, {{"<A href=", " href="}, {"</A>", ""}}, Qt::CaseInsensitive);
    t = TrimSpaces(DecodeEntitiesOld(t));
    return OrSpace(TrimSpaces(RTrimWhite(LTrimWhite(t))));
}

QString LunSubjectOld(const QString& page) {
    const QString s = GetBetween(page, "Views:", "[<small>");
    // A subject behind an image starts after the end of the image tag. Only an upper-case <IMG
    // counts, so a random <iMG takes the other branch.
    QString t = s.contains("<IMG", Qt::CaseSensitive) ? GetBetween(s, ".gif\">", "</B>")
                                                      : GetBetween(s, "<B>", "</B>");
    // Pairs of spaces go before line ends: three spaces leave one, and a space on each side of a
    // line end leaves two that are not removed again.
    t.remove("  ", Qt::CaseSensitive);
    t.remove(CrLf, Qt::CaseSensitive);
    return CleanUpOld(t);
}

QString LunTextOld(const QString& page) {
    QString t = GetBetween(page, "<HR SIZE=", "</TABLE><BR>");
    t = GetBetween(t, "<FONT", "</TBODY>");
    t = GetBetween(t, ">", "</FONT>");
    t.remove(QString(18, u' '), Qt::CaseSensitive);
    // The page's own line ends must go before <BR> is turned into line ends, or the new ones would
    // be lost too. A line end between a and b disappears, while a<BR>b keeps one.
    t.remove(CrLf, Qt::CaseSensitive);
    t.replace("<BR>", CrLf, Qt::CaseInsensitive);
    return CleanUpOld(t);
}

// A random message body: the parsers' replaced texts whole and in part, entities,
// tags, line ends and runs of spaces, letter case flipped at random.
QString RandomBody(std::mt19937& random, const Steps& steps, bool cyrillic) {
    std::vector<QString> pieces = {"&amp;",  "&quot;",
                                   "&nbsp;", "&#151;",
                                   "&lt;",   "&",
                                   ";",      "<",
                                   ">",      "J",
                                   "m:",     "m: ",
                                   CrLf,     "\r",
                                   "\n",     " ",
                                   "  ",     "\t",
                                   "x",      "<b>",
                                   "</b>",   QString(18, u' ')};
    if (cyrillic)
        pieces.push_back("Ёж");
    for (const auto& [from, to] : steps) {
        if (!cyrillic && from.contains(u'О'))
            continue;
        pieces.push_back(from);
        // Halves make broken markers that can also meet again as a whole: <BR> gives <B and R>.
        pieces.push_back(from.first(from.size() / 2));
        pieces.push_back(from.sliced(from.size() / 2));
    }
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(0, 60);
    std::bernoulli_distribution flip(0.2);
    QString body;
    for (int i = length(random); i > 0; --i) {
        QString piece = pieces[pick(random)];
        for (QChar& c : piece)
            if (flip(random))
                c = c.isUpper() ? c.toLower() : c.toUpper();
        body += piece;
    }
    return body;
}

TEST(ParserCleanUps, SameAsReplaceByReplaceOnRandomPages) {
    test::FixedClock clock{QDateTime(QDate(2002, 6, 1), QTime(12, 0))};
    using Parser = QString (*)(const QString&, const QString&);
    using Old = QString (*)(const QString&);
    // Only the first text of each pair matters, as material for RandomBody; the real replacements
    // are in BektTextOld.
    const Steps bektSteps = {
        {"<BR>", ""}, {"<P>", ""}, {"</P>", ""}, {"<A href=", ""}, {"</A>", ""}};
    const Steps lunSteps = {{"<BR>", ""}, {"<IMG", ""}, {".gif\">", ""}, {"</B>", ""}};
    struct Case {
        const char* name;
        Parser parse;
        const char* field;
        Old old;
        QString before, after;
        const Steps* steps;
        bool cyrillic;
    };
    const std::vector<Case> cases = {
        {"plimek text", ParsePLMK, "Текст", PlimekTextOld, "<DIV class=divMessage><dd>",
         "<hr></div>", &PlimekSteps, true},
        {"zavlin text", ParseZAVLIN, "Текст", ZavlinTextOld, "<html><DD>", "</div>", &ZavlinSteps,
         true},
        {"bekt subject", ParseBEKT, "Тема", BektSubjectOld, "<title>", "</title>", &bektSteps,
         true},
        {"bekt text", ParseBEKT, "Текст", BektTextOld,
         "<DIV class=message><A href=\"mailto:a@b\">a</A> from: <BR><BR>", "</DIV>", &bektSteps,
         true},
        // KOI8-R letters are left out: the lun_bekt parser may re-map them.
        {"lun subject", ParseLUN, "Тема", LunSubjectOld, "Views: 3 <B>", "</B> [<small>", &lunSteps,
         false},
        {"lun text", ParseLUN, "Текст", LunTextOld,
         "<HR SIZE=1><TABLE><TBODY><TR><TD><FONT face=x>", "</FONT></TD></TR></TBODY></TABLE><BR>",
         &lunSteps, false},
    };
    // One generator with a fixed seed serves all cases in turn, so a failure can be repeated.
    // Adding or moving a case changes the pages of those after it.
    std::mt19937 random(2002);
    for (const Case& c : cases) {
        int failures = 0;
        for (int i = 0; i < 3000; ++i) {
            const QString page = c.before + RandomBody(random, *c.steps, c.cyrillic) + c.after;
            const QString expected = c.old(page);
            const QString got = c.parse(page, QString::fromUtf8(c.field));
            // Every mismatch among the 3000 pages is counted, but only the first three of a case
            // are printed.
            if (got != expected && ++failures <= 3)
                ADD_FAILURE() << c.name << ": " << page.toStdString() << "\n got "
                              << got.toStdString() << "\n old " << expected.toStdString();
        }
        EXPECT_EQ(failures, 0) << c.name;
    }
}

} // namespace
} // namespace quellary
