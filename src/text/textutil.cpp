#include "text/textutil.h"

#include <QHash>
#include <QStringView>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <string_view>
#include <utility>

namespace quellary {

namespace {

bool IsWhite(QChar c) {
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\r' || u == u'\n';
}

QStringView SpacesTrimmed(QStringView s) {
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && s[begin] == u' ')
        ++begin;
    while (end > begin && s[end - 1] == u' ')
        --end;
    return s.sliced(begin, end - begin);
}

// The rest of `text` after the first `start`, case-insensitive; `found` is false
// when `start` does not occur.
QStringView RestAfter(const QString& text, const QString& start, bool& found) {
    const qsizetype p = text.indexOf(start, 0, Qt::CaseInsensitive);
    found = p >= 0;
    if (!found)
        return {};
    return QStringView(text).sliced(p + start.size());
}

// Replaces every occurrence of `entity` (ignoring case) in one left-to-right scan;
// replaced text is not scanned again. Entities start with '&', which has no other
// case, so the scan jumps from one '&' to the next.
QString ReplaceEntity(const QString& text, QStringView entity, QStringView replacement) {
    const QStringView s(text);
    Q_ASSERT(entity.startsWith(u'&'));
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
    out.reserve(s.size());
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

// Case folding one UTF-16 unit at a time (a surrogate pair as one character), the
// same folding that Qt's case-insensitive comparison applies, so that searching the
// folded text case-sensitively for a folded needle ignores case in the same way.
QString FoldCase(QStringView text) {
    QString out(text.size(), Qt::Uninitialized);
    char16_t* dst = reinterpret_cast<char16_t*>(out.data());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            const char32_t folded = QChar::toCaseFolded(QChar::surrogateToUcs4(c, text[i + 1]));
            dst[i] = QChar::highSurrogate(folded);
            dst[i + 1] = QChar::lowSurrogate(folded);
            ++i;
        } else {
            dst[i] = c.toCaseFolded().unicode();
        }
    }
    return out;
}

struct Entity {
    const char16_t* text;
    const char16_t* replacement;
};

// Applied in this order: "&amp;" comes after the "&gt;"/"&lt;" entries and before
// the rest, which decides what a doubly escaped entity turns into.
constexpr std::array<Entity, 15> kEntities{{
    {u"&nbsp;", u" "},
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
    {u"&#151;", u"\u2014"},
}};

struct Month {
    const char16_t* name;
    const char16_t* number;
};

// Searched in this order. The two-letter May entries follow March of their
// language so that a March name yields "03".
constexpr std::array<Month, 24> kMonths{{
    {u"Янв", u"01"}, {u"Фев", u"02"}, {u"Мар", u"03"}, {u"Апр", u"04"}, {u"Ма", u"05"},
    {u"Июн", u"06"}, {u"Июл", u"07"}, {u"Авг", u"08"}, {u"Сен", u"09"}, {u"Окт", u"10"},
    {u"Ноя", u"11"}, {u"Дек", u"12"}, {u"Jan", u"01"}, {u"Feb", u"02"}, {u"Mar", u"03"},
    {u"Apr", u"04"}, {u"Ma", u"05"},  {u"Jun", u"06"}, {u"Jul", u"07"}, {u"Aug", u"08"},
    {u"Sep", u"09"}, {u"Oct", u"10"}, {u"Nov", u"11"}, {u"Dec", u"12"},
}};

// The 64 Cyrillic letters in Windows-1251 code order (C0..FF) and in KOI8-R code
// order (C0..FF). The Windows order is simply U+0410..U+044F.
constexpr std::u16string_view kWinAlphabet =
    u"АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдежзийклмнопрстуфхцчшщъыьэюя";
constexpr std::u16string_view kKoiAlphabet =
    u"юабцдефгхийклмнопярстужвьызшэщчъЮАБЦДЕФГХИЙКЛМНОПЯРСТУЖВЬЫЗШЭЩЧЪ";
constexpr char16_t kFirstLetter = u'\u0410';
constexpr std::size_t kLetters = 64;

static_assert(kWinAlphabet.size() == kLetters && kKoiAlphabet.size() == kLetters);

// Index of a letter of U+0410..U+044F in `alphabet`.
constexpr std::array<unsigned char, kLetters> IndexIn(std::u16string_view alphabet) {
    std::array<unsigned char, kLetters> index{};
    for (std::size_t i = 0; i < kLetters; ++i)
        index[alphabet[i] - kFirstLetter] = static_cast<unsigned char>(i);
    return index;
}

constexpr auto kWinIndex = IndexIn(kWinAlphabet);
constexpr auto kKoiIndex = IndexIn(kKoiAlphabet);

constexpr bool IsAlphabetLetter(char16_t c) {
    return c >= kFirstLetter && c < kFirstLetter + kLetters;
}

// Maps the letter at position i of `from` to the letter at position i of `to`.
QString Remap(const QString& text, const std::array<unsigned char, kLetters>& fromIndex,
              std::u16string_view to) {
    QString out = text;
    char16_t* p = reinterpret_cast<char16_t*>(out.data());
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (IsAlphabetLetter(p[i]))
            p[i] = to[fromIndex[p[i] - kFirstLetter]];
    }
    return out;
}

} // namespace

QString GetBetween(const QString& text, const QString& start, const QString& end) {
    bool found = false;
    const QStringView rest = RestAfter(text, start, found);
    if (!found)
        return {};
    const qsizetype q = rest.indexOf(end, 0, Qt::CaseInsensitive);
    return (q >= 0 ? rest.first(q) : rest).toString();
}

QString GetBetweenTrim(const QString& text, const QString& start, const QString& end) {
    bool found = false;
    const QStringView rest = RestAfter(text, start, found);
    if (!found)
        return {};
    const qsizetype q = rest.indexOf(end, 0, Qt::CaseInsensitive);
    return (q >= 0 ? SpacesTrimmed(rest.first(q)) : rest).toString();
}

QString MonthNumber(const QString& text) {
    // One pass over the folded text marks every entry that occurs; the earliest
    // entry of the table wins, wherever it stands in the text.
    struct Folded {
        std::array<QString, kMonths.size()> names;
        std::array<std::uint32_t, 0x0500> entriesByFirstChar{}; // all names are Latin or Cyrillic
    };
    static const Folded table = [] {
        Folded f;
        for (std::size_t i = 0; i < kMonths.size(); ++i) {
            f.names[i] = FoldCase(QStringView(kMonths[i].name));
            f.entriesByFirstChar[f.names[i].front().unicode()] |= 1u << i;
        }
        return f;
    }();

    const QString haystack = FoldCase(text);
    const QStringView h(haystack);
    std::uint32_t found = 0;
    for (qsizetype p = 0; p < h.size() && (found & 1u) == 0; ++p) {
        const char16_t c = h[p].unicode();
        if (c >= table.entriesByFirstChar.size())
            continue;
        std::uint32_t candidates = table.entriesByFirstChar[c];
        candidates &= ~found;
        while (candidates != 0) {
            const int i = std::countr_zero(candidates);
            candidates &= candidates - 1;
            if (h.sliced(p).startsWith(table.names[i]))
                found |= 1u << i;
        }
    }
    if (found == 0)
        return QStringLiteral("01");
    return QString::fromUtf16(kMonths[std::countr_zero(found)].number);
}

QString DecodeEntities(const QString& text) {
    QString s = text;
    for (const Entity& e : kEntities) {
        if (!s.contains(u'&'))
            break;
        s = ReplaceEntity(s, QStringView(e.text), QStringView(e.replacement));
    }
    return s;
}

QString StripTags(const QString& text) {
    // Removing a tag never brings a "<" before the scan position, so one pass that
    // copies the text between tags gives the same result as removing them one by one.
    const QStringView s(text);
    QString out;
    out.reserve(s.size());
    qsizetype from = 0;
    while (from < s.size()) {
        const qsizetype open = s.indexOf(u'<', from);
        if (open < 0)
            break;
        const qsizetype close = s.indexOf(u'>', open + 1);
        if (close < 0)
            break;
        out.append(s.sliced(from, open - from));
        from = close + 1;
    }
    out.append(s.sliced(from));
    return out;
}

QString TrimSpaces(const QString& text) {
    const QStringView t = SpacesTrimmed(text);
    return t.size() == text.size() ? text : t.toString();
}

QString LTrimWhite(const QString& text) {
    qsizetype begin = 0;
    while (begin < text.size() && IsWhite(text[begin]))
        ++begin;
    return text.sliced(begin);
}

QString RTrimWhite(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && IsWhite(text[end - 1]))
        --end;
    return text.first(end);
}

QString CompactSpaces(const QString& text, bool tabsToSpaces) {
    QString s = text;
    if (tabsToSpaces)
        s.replace(u'\t', u' ');
    s = TrimSpaces(s);
    QString out;
    out.reserve(s.size());
    for (const QChar c : std::as_const(s)) {
        if (c == u' ' && !out.isEmpty() && out.back() == u' ')
            continue;
        out.append(c);
    }
    return out;
}

QString ReplaceChars(const QString& text, const QString& fromSet, const QString& toSet,
                     bool caseSensitive) {
    if (fromSet.isEmpty())
        return text;

    QString to = toSet;
    if (!to.isEmpty()) {
        if (to.size() < fromSet.size())
            to.append(QString(fromSet.size() - to.size(), to.back()));
        to.truncate(fromSet.size());
    }

    // First position of each character in fromSet: a flat table for the Latin and
    // Cyrillic range, a hash for the rest, both built once per call.
    constexpr char16_t kFlatLimit = 0x0500;
    std::array<int, kFlatLimit> flat;
    flat.fill(-1);
    QHash<char16_t, qsizetype> others;
    const auto key = [caseSensitive](QChar c) {
        return caseSensitive ? c.unicode() : c.toCaseFolded().unicode();
    };
    for (qsizetype k = fromSet.size() - 1; k >= 0; --k) { // backwards: earliest wins
        const char16_t u = key(fromSet[k]);
        if (u < kFlatLimit)
            flat[u] = static_cast<int>(k);
        else
            others.insert(u, k);
    }
    const auto find = [&](QChar c) -> qsizetype {
        const char16_t u = key(c);
        return u < kFlatLimit ? flat[u] : others.value(u, -1);
    };

    QString out(text.size(), Qt::Uninitialized);
    QChar* dst = out.data();
    qsizetype written = 0;
    for (const QChar c : text) {
        const qsizetype k = find(c);
        if (k < 0)
            dst[written++] = c;
        else if (!to.isEmpty())
            dst[written++] = to[k];
    }
    out.truncate(written);
    return out;
}

QString KoiToWin(const QString& text) {
    return Remap(text, kWinIndex, kKoiAlphabet);
}

QString WinToKoi(const QString& text) {
    return Remap(text, kKoiIndex, kWinAlphabet);
}

QString UrlEncodeKoi(const QString& text) {
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    const auto isLetter = [](QChar c) { return IsAlphabetLetter(c.unicode()); };
    const qsizetype letters = std::count_if(text.begin(), text.end(), isLetter);
    if (letters == 0)
        return text;
    QString out(text.size() + 2 * letters, Qt::Uninitialized);
    char16_t* dst = reinterpret_cast<char16_t*>(out.data());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!IsAlphabetLetter(u)) {
            *dst++ = u;
            continue;
        }
        // The KOI8-R code of a letter is C0 plus its position in the KOI alphabet.
        const unsigned code = 0xC0u + kKoiIndex[u - kFirstLetter];
        *dst++ = u'%';
        *dst++ = kHex[code >> 4];
        *dst++ = kHex[code & 0xF];
    }
    return out;
}

} // namespace quellary
