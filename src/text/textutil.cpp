#include "text/textutil.h"

#include <QHash>
#include <QStringView>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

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

// Qt's case folding of one UTF-16 unit. Its case-insensitive search folds each unit
// of the text this way (a surrogate pair as one character, whose folding is never a
// single unit), so a needle without surrogates matches where its folded units equal
// the text's folded units.
struct Folding {
    std::array<char16_t, 0x10000> unit;
    // For a folded unit: whether it is the only unit that folds to it.
    std::array<bool, 0x10000> alone;
};

const Folding& UnitFolding() {
    static const auto table = [] {
        auto f = std::make_unique<Folding>();
        std::array<unsigned char, 0x10000> count{};
        for (std::size_t u = 0; u < f->unit.size(); ++u) {
            f->unit[u] = QChar(char16_t(u)).toCaseFolded().unicode();
            if (count[f->unit[u]] < 2)
                ++count[f->unit[u]];
        }
        for (std::size_t u = 0; u < f->unit.size(); ++u)
            f->alone[u] = count[u] == 1;
        return f;
    }();
    return *table;
}

// The first `needle` in `text`, ignoring case as QString::indexOf does; -1 when
// there is none. The search looks for one character of the needle that has no other
// case (such as '<' or ':') with the vectorised character search and compares the
// needle around each hit, so a page is scanned at the speed of that search.
qsizetype FindIgnoringCase(QStringView text, QStringView needle) {
    const Folding& f = UnitFolding();
    const auto single = [&](QChar c) { return !c.isSurrogate() && f.alone[f.unit[c.unicode()]]; };
    const qsizetype m = needle.size();
    if (m == 0 ||
        std::any_of(needle.begin(), needle.end(), [](QChar c) { return c.isSurrogate(); }))
        return text.indexOf(needle, 0, Qt::CaseInsensitive);
    const auto matchesAt = [&](qsizetype start) {
        for (qsizetype i = 0; i < m; ++i)
            if (f.unit[text[start + i].unicode()] != f.unit[needle[i].unicode()])
                return false;
        return true;
    };
    const auto anchor = std::find_if(needle.begin(), needle.end(), single);
    if (anchor == needle.end()) {
        const char16_t first = f.unit[needle.front().unicode()];
        for (qsizetype start = 0; start + m <= text.size(); ++start)
            if (f.unit[text[start].unicode()] == first && matchesAt(start))
                return start;
        return -1;
    }
    const qsizetype k = anchor - needle.begin();
    for (qsizetype hit = text.indexOf(*anchor, k); hit >= 0; hit = text.indexOf(*anchor, hit + 1)) {
        const qsizetype start = hit - k;
        if (start + m > text.size())
            return -1;
        if (matchesAt(start))
            return start;
    }
    return -1;
}

// The rest of `text` after the first `start`, case-insensitive; `found` is false
// when `start` does not occur.
QStringView RestAfter(QStringView text, QStringView start, bool& found) {
    const qsizetype p = FindIgnoringCase(text, start);
    found = p >= 0;
    if (!found)
        return {};
    return text.sliced(p + start.size());
}

// One step of ReplaceInOrder, fed its text piece by piece. A partial match at the
// end of a piece is held back (at most the length of `from` less one character)
// until the next piece tells whether it goes on; a failed partial match gives back
// its first characters and keeps the longest end that can still start a match
// (Knuth-Morris-Pratt), so every character is looked at a bounded number of times.
class ReplaceStep {
public:
    ReplaceStep(const Replacement& r, Qt::CaseSensitivity cs)
        : fold_(cs == Qt::CaseInsensitive ? &UnitFolding().unit : nullptr),
          from_(r.from.size(), Qt::Uninitialized), to_(r.to), border_(r.from.size() + 1, 0),
          held_(r.from.size()) {
        Q_ASSERT(!r.from.isEmpty());
        for (qsizetype i = 0; i < r.from.size(); ++i) {
            Q_ASSERT(!r.from[i].isSurrogate());
            from_[i] = QChar(key(r.from[i].unicode()));
        }
        // border_[j]: the length of the longest proper prefix of from_[0, j) that
        // is also its suffix.
        for (qsizetype j = 1, k = 0; j < from_.size(); ++j) {
            while (k > 0 && from_[j] != from_[k])
                k = border_[k];
            if (from_[j] == from_[k])
                ++k;
            border_[j + 1] = k;
        }
        // The units that fold to the first one: with a single one the scan for a
        // possible start is a plain character search.
        const char16_t first = from_[0].unicode();
        singleFirst_ = !fold_ || (UnitFolding().alone[first] && (*fold_)[first] == first);
    }

    void feed(QStringView in, QString& out) {
        const char16_t* const begin = in.utf16();
        const char16_t* const end = begin + in.size();
        const char16_t* p = begin;
        const qsizetype m = from_.size();
        const char16_t second = m > 1 ? from_[1].unicode() : 0;
        const char16_t* const to = to_.utf16();
        const qsizetype toSize = to_.size();
        // Every character given back comes from the input or the held ones, and a
        // match of m characters writes toSize: this much room is always enough.
        const qsizetype grow = std::max<qsizetype>(1, (toSize + m - 1) / m);
        const qsizetype before = out.size();
        out.resize(before + (in.size() + matched_) * grow);
        char16_t* const base = reinterpret_cast<char16_t*>(out.data());
        char16_t* dst = base + before;
        while (p < end) {
            if (matched_ == 0) {
                // Skip to the next character that can start a match: one that
                // matches the first of `from` followed by one that matches the
                // second (when it is in this piece).
                const char16_t* q = p;
                while ((q = nextFirst(in, q)) != end && m > 1 && q + 1 < end && key(q[1]) != second)
                    ++q;
                dst = copyRun(p, q, dst);
                p = q;
                if (p == end)
                    break;
            }
            const char16_t c = *p++;
            const QChar k(key(c));
            while (matched_ > 0 && k != from_[matched_]) {
                const qsizetype keep = border_[matched_];
                dst = std::copy(held_.begin(), held_.begin() + (matched_ - keep), dst);
                std::copy(held_.begin() + (matched_ - keep), held_.begin() + matched_,
                          held_.begin());
                matched_ = keep;
            }
            if (k != from_[matched_]) {
                *dst++ = c;
                continue;
            }
            held_[matched_++] = c;
            if (matched_ == m) {
                dst = copyRun(to, to + toSize, dst);
                matched_ = 0;
            }
        }
        out.resize(dst - base);
    }

    // The end of the text: what was held back is no match.
    void finish(QString& out) {
        out.append(QStringView(held_.data(), matched_));
        matched_ = 0;
    }

private:
    char16_t key(char16_t c) const { return fold_ ? (*fold_)[c] : c; }

    // The first character from `p` on that matches the first of `from`, or the end
    // of `in`. Candidates often stand close together: the next few characters are
    // tried one by one before a vectorised search takes over.
    const char16_t* nextFirst(QStringView in, const char16_t* p) const {
        const char16_t* const end = in.utf16() + in.size();
        const char16_t first = from_.front().unicode();
        for (int i = 0; i < 8 && p < end; ++i, ++p)
            if (key(*p) == first)
                return p;
        if (singleFirst_) {
            const qsizetype at = in.indexOf(QChar(first), p - in.utf16());
            return at < 0 ? end : in.utf16() + at;
        }
        while (p < end && key(*p) != first)
            ++p;
        return p;
    }

    static char16_t* copyRun(const char16_t* from, const char16_t* to, char16_t* dst) {
        if (to - from > 16)
            return std::copy(from, to, dst);
        while (from < to)
            *dst++ = *from++;
        return dst;
    }

    const std::array<char16_t, 0x10000>* fold_; // null when matching case
    QString from_;                              // folded when ignoring case
    QStringView to_;
    std::vector<qsizetype> border_;
    std::vector<char16_t> held_; // the text's own characters of the partial match
    qsizetype matched_ = 0;
    bool singleFirst_ = false;
};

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

// KOI8-R bytes 0x80..0xBF: box drawing and other signs, and 'ё' (A3) and 'Ё' (B3).
constexpr std::array<char16_t, 64> kKoiHighBytes{
    u'\u2500', u'\u2502', u'\u250C', u'\u2510', u'\u2514', u'\u2518', u'\u251C', u'\u2524',
    u'\u252C', u'\u2534', u'\u253C', u'\u2580', u'\u2584', u'\u2588', u'\u258C', u'\u2590',
    u'\u2591', u'\u2592', u'\u2593', u'\u2320', u'\u25A0', u'\u2219', u'\u221A', u'\u2248',
    u'\u2264', u'\u2265', u'\u00A0', u'\u2321', u'\u00B0', u'\u00B2', u'\u00B7', u'\u00F7',
    u'\u2550', u'\u2551', u'\u2552', u'\u0451', u'\u2553', u'\u2554', u'\u2555', u'\u2556',
    u'\u2557', u'\u2558', u'\u2559', u'\u255A', u'\u255B', u'\u255C', u'\u255D', u'\u255E',
    u'\u255F', u'\u2560', u'\u2561', u'\u0401', u'\u2562', u'\u2563', u'\u2564', u'\u2565',
    u'\u2566', u'\u2567', u'\u2568', u'\u2569', u'\u256A', u'\u256B', u'\u256C', u'\u00A9',
};

// 'ё' and 'Ё' have the KOI8-R codes A3 and B3, which Windows-1251 gives to 'Ј' and 'і'.
constexpr char16_t kYoSmall = u'\u0451', kYoCapital = u'\u0401';
constexpr char16_t kJe = u'\u0408', kUkrainianI = u'\u0456';

// Maps the letter at position i of `from` to the letter at position i of `to`;
// 'ё' and 'Ё' change places with the letters their KOI8-R codes stand for in
// Windows-1251, which is its own inverse.
QString Remap(const QString& text, const std::array<unsigned char, kLetters>& fromIndex,
              std::u16string_view to) {
    QString out(text.size(), Qt::Uninitialized);
    char16_t* p = reinterpret_cast<char16_t*>(out.data());
    const char16_t* src = reinterpret_cast<const char16_t*>(text.constData());
    for (qsizetype i = 0; i < out.size(); ++i) {
        const char16_t c = p[i] = src[i];
        if (IsAlphabetLetter(c))
            p[i] = to[fromIndex[c - kFirstLetter]];
        else if (c == kJe || c == kYoSmall)
            p[i] = c == kJe ? kYoSmall : kJe;
        else if (c == kUkrainianI || c == kYoCapital)
            p[i] = c == kUkrainianI ? kYoCapital : kUkrainianI;
    }
    return out;
}

// The KOI8-R byte of `c`, or -1 when KOI8-R has none.
int KoiByte(char16_t c) {
    if (c < 0x80)
        return c;
    if (IsAlphabetLetter(c))
        return 0xC0 + kKoiIndex[c - kFirstLetter];
    const auto* hit = std::find(kKoiHighBytes.begin(), kKoiHighBytes.end(), c);
    return hit == kKoiHighBytes.end() ? -1 : 0x80 + int(hit - kKoiHighBytes.begin());
}

bool IsUnreserved(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
           c == u'-' || c == u'.' || c == u'_' || c == u'~';
}

} // namespace

QString GetBetween(const QString& text, const QString& start, const QString& end) {
    return BetweenView(text, start, end).toString();
}

QStringView BetweenView(QStringView text, QStringView start, QStringView end) {
    bool found = false;
    const QStringView rest = RestAfter(text, start, found);
    if (!found)
        return {};
    const qsizetype q = FindIgnoringCase(rest, end);
    return q >= 0 ? rest.first(q) : rest;
}

QString GetBetweenTrim(const QString& text, const QString& start, const QString& end) {
    bool found = false;
    const QStringView rest = RestAfter(text, start, found);
    if (!found)
        return {};
    const qsizetype q = FindIgnoringCase(rest, end);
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

QString ReplaceInOrder(QStringView text, std::span<const Replacement> chain,
                       Qt::CaseSensitivity cs) {
    std::vector<ReplaceStep> steps;
    steps.reserve(chain.size());
    for (const Replacement& r : chain)
        steps.emplace_back(r, cs);

    QString result;
    result.reserve(text.size());
    // The text goes through the steps a piece at a time; between two steps it waits
    // in that step's buffer.
    std::vector<QString> between(steps.size());
    const auto pass = [&](std::size_t step, QStringView piece) {
        for (; step < steps.size(); ++step) {
            if (step + 1 == steps.size()) {
                steps[step].feed(piece, result);
                return;
            }
            QString& out = between[step];
            out.resize(0);
            steps[step].feed(piece, out);
            piece = out;
        }
        result.append(piece);
    };
    constexpr qsizetype Piece = 1 << 14;
    for (qsizetype at = 0; at < text.size(); at += Piece)
        pass(0, text.sliced(at, std::min(Piece, text.size() - at)));
    for (std::size_t step = 0; step < steps.size(); ++step) {
        QString held;
        steps[step].finish(held);
        pass(step + 1, held);
    }
    return result;
}

QString ReplaceEvery(QStringView text, QStringView from, QStringView to, Qt::CaseSensitivity cs) {
    const Replacement step{from, to};
    return ReplaceInOrder(text, {&step, 1}, cs);
}

QString DecodeEntities(const QString& text) {
    if (!text.contains(u'&'))
        return text;
    static const auto chain = [] {
        std::array<Replacement, kEntities.size()> c;
        for (std::size_t i = 0; i < c.size(); ++i)
            c[i] = {QStringView(kEntities[i].text), QStringView(kEntities[i].replacement)};
        return c;
    }();
    return ReplaceInOrder(text, chain, Qt::CaseInsensitive);
}

QString StripTags(const QString& text) {
    // Removing a tag never brings a "<" before the scan position, so one pass that
    // copies the text between tags gives the same result as removing them one by one.
    const QStringView s(text);
    const qsizetype firstOpen = s.indexOf(u'<');
    if (firstOpen < 0 || s.indexOf(u'>', firstOpen + 1) < 0)
        return text; // no tag: the same text, not a copy of it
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
    return begin == 0 ? text : text.sliced(begin);
}

QString RTrimWhite(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && IsWhite(text[end - 1]))
        --end;
    return end == text.size() ? text : text.first(end);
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
    QString out;
    out.reserve(text.size() * 3);
    const auto encode = [&](unsigned byte) {
        out.append(u'%');
        out.append(QChar(kHex[byte >> 4]));
        out.append(QChar(kHex[byte & 0xF]));
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (IsUnreserved(c)) {
            out.append(QChar(c));
        } else if (const int koi = KoiByte(c); koi >= 0) {
            encode(unsigned(koi));
        } else {
            char32_t code = c;
            if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
                code = QChar::surrogateToUcs4(c, text[++i].unicode());
            else if (QChar::isSurrogate(c))
                code = 0xFFFD;
            // UTF-8 of a character from U+0080 on: two to four bytes.
            if (code < 0x800) {
                encode(0xC0 | (code >> 6));
            } else if (code < 0x10000) {
                encode(0xE0 | (code >> 12));
                encode(0x80 | ((code >> 6) & 0x3F));
            } else {
                encode(0xF0 | (code >> 18));
                encode(0x80 | ((code >> 12) & 0x3F));
                encode(0x80 | ((code >> 6) & 0x3F));
            }
            encode(0x80 | (code & 0x3F));
        }
    }
    return out;
}

} // namespace quellary
