// One file of some 830 lines on purpose: the text tables and the writer draw on
// one seeded sequence, and splitting them would hide the order of the draws.
#include "generator/archivegen.h"

#include "archive/archive.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <QTime>
#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_set>

namespace quellary {

namespace {

// Both CheckGeneratorOptions() and Numbers::fill() count against this limit. With a first number
// of 9999990, ten messages fit and no gap can be left between them.
constexpr qint32 HighestNumber = 9999999;
constexpr qint64 SecondsPerDay = 86400;

// Shares of the message kinds.
constexpr double ReplyShare = 0.65;     // the rest start threads
// next() compares this share and ForwardShare with one and the same draw, as neighbouring bands:
// below 0.03 the parent is missing, from 0.03 to 0.0315 it comes later, and above that it is a
// message already made.
constexpr double BrokenShare = 0.03;    // of replies: the parent is missing
constexpr double ForwardShare = 0.0015; // of replies: the parent has a larger number
// Drawn only when the message has a known parent; for the others the random sequence does not
// advance here.
constexpr double QuoteShare = 0.3;      // of replies to a known parent
constexpr double PictureShare = 0.05;
constexpr double ZeroDateShare = 0.0005;
constexpr double LateDateShare = 0.01; // dated a few minutes before its predecessors
constexpr double EmptySubjectShare = 0.01;

// Put in place of the finished subject, a reply's included, and kept in the ring as such, so a
// reply to such a message can be titled with "Re: " in front of this text.
const QString EmptySubject = QStringLiteral("(...пусто...)");
const QString RePrefix = QStringLiteral("Re: ");
const QString CrLf = QStringLiteral("\r\n");

// The standard's distributions differ between libraries; mt19937_64 itself does not.
class Rng {
public:
    explicit Rng(quint64 seed) : engine_(seed) {}
    // Uniform in [0, n); n > 0.
    quint64 below(quint64 n) {
        // Scales a 64-bit draw by taking the high half of a 128-bit product. With n = 10, an
        // engine value of 2^63 gives 5. Exactly one engine value is used, whatever n is, so the
        // length of the sequence does not depend on the ranges asked for.
        return quint64((static_cast<unsigned __int128>(engine_()) * n) >> 64);
    }
    // Uniform in [lo, hi].
    qint64 between(qint64 lo, qint64 hi) { return lo + qint64(below(quint64(hi - lo) + 1)); }
    // Uniform in [0, 1).
    double unit() { return double(engine_() >> 11) * 0x1.0p-53; }
    // Takes one draw even for a share of 0 or 1. Adding, removing or moving a call therefore
    // changes everything generated after it from the same seed.
    bool chance(double p) { return unit() < p; }

private:
    // The whole state of the sequence. Rng is handed on by reference because a copy would repeat
    // the draws that the original goes on to make.
    std::mt19937_64 engine_;
};

// Ranks drawn with weights 1 / (rank + offset): a Zipf-like law made of additions
// and divisions only, so the table is the same wherever it is built.
class ZipfTable {
public:
    // Stores running sums of the weights. Size 3 with offset 1 gives 1, 1.5 and 1.833. A larger
    // offset flattens the top ranks. A table of size 0 can be built but not drawn from.
    ZipfTable(std::size_t size, double offset) {
        cumulative_.reserve(size);
        double sum = 0;
        for (std::size_t k = 0; k < size; ++k) {
            sum += 1.0 / (double(k) + offset);
            cumulative_.push_back(sum);
        }
    }
    // Finds the first running sum above a random point of the total by binary search. With the
    // sums 1, 1.5 and 1.833, the point 1.2 gives rank 1. The table must not be empty, since back()
    // is read first.
    std::size_t draw(Rng& rng) const {
        const double u = rng.unit() * cumulative_.back();
        const auto it = std::upper_bound(cumulative_.begin(), cumulative_.end(), u);
        // A point equal to the total would make the search return the end; the limit keeps the
        // result a valid index.
        return std::min(std::size_t(it - cumulative_.begin()), cumulative_.size() - 1);
    }

private:
    std::vector<double> cumulative_;
};

// Picks an index by integer weights.
template <std::size_t N> int weighted(Rng& rng, const std::array<int, N>& weights) {
    // The weights need not add up to 100, but their sum must be above zero.
    int total = 0;
    for (int w : weights)
        total += w;
    int x = int(rng.below(quint64(total)));
    // Walks along the weights, taking each off the draw. With {35, 45, 20} a draw of 50 is not
    // below 35, leaves 15, which is below 45, and so gives index 1.
    for (std::size_t i = 0; i < N; ++i) {
        if (x < weights[i])
            return int(i);
        x -= weights[i];
    }
    // The draw is below the total, so the loop has returned by now; this only gives the function a
    // value on its last path.
    return int(N - 1);
}

QString capitalized(const QString& word) {
    QString s = word;
    if (!s.isEmpty())
        s[0] = s[0].toUpper();
    return s;
}

// ---------------------------------------------------------------------------------
// Vocabulary

struct Syllable {
    // UTF-8 bytes, to be read with QString::fromUtf8; the transliteration beside it is plain ASCII
    // and is read as Latin-1.
    const char* cyrillic;
    const char* latin; // its transliteration, for nicks in e-mail addresses
};

// Entries are chosen by position, so adding, removing or reordering one changes the vocabulary and
// the made-up nicks of every archive generated afterwards, even with the same seed.
constexpr Syllable RussianSyllables[] = {
    {"ка", "ka"},   {"ло", "lo"},   {"при", "pri"}, {"вет", "vet"}, {"ст", "st"},   {"ра", "ra"},
    {"но", "no"},   {"ми", "mi"},   {"да", "da"},   {"ре", "re"},   {"то", "to"},   {"ва", "va"},
    {"ни", "ni"},   {"ко", "ko"},   {"пе", "pe"},   {"за", "za"},   {"ли", "li"},   {"ны", "ny"},
    {"ро", "ro"},   {"бы", "by"},   {"сто", "sto"}, {"мо", "mo"},   {"ле", "le"},   {"до", "do"},
    {"ры", "ry"},   {"ча", "cha"},  {"ще", "sche"}, {"жи", "zhi"},  {"ту", "tu"},   {"гра", "gra"},
    {"кри", "kri"}, {"про", "pro"}, {"пол", "pol"}, {"сла", "sla"}, {"зна", "zna"}, {"мер", "mer"},
    {"ток", "tok"}, {"бор", "bor"}, {"тин", "tin"}, {"ган", "gan"}, {"рок", "rok"}, {"дей", "dey"},
    {"ве", "ve"},   {"су", "su"},   {"ше", "she"},  {"хо", "kho"},  {"фи", "fi"},   {"цу", "tsu"},
    {"бле", "ble"}, {"вра", "vra"}, {"дво", "dvo"}, {"зе", "ze"},   {"мы", "my"},   {"го", "go"},
    {"лю", "lyu"},  {"ня", "nya"},  {"тя", "tya"},  {"сме", "sme"}, {"кру", "kru"}, {"пла", "pla"},
    {"ти", "ti"},   {"би", "bi"},   {"ку", "ku"},   {"ог", "og"},   {"ус", "us"},   {"ем", "em"},
    {"ар", "ar"},   {"об", "ob"},   {"ин", "in"},   {"ёж", "yozh"},
};

constexpr Syllable RussianEndings[] = {
    {"ать", "at"}, {"ить", "it"},   {"ый", "yy"},   {"ая", "aya"},    {"ое", "oe"}, {"ов", "ov"},
    {"ам", "am"},  {"ость", "ost"}, {"ние", "nie"}, {"ция", "tsiya"}, {"ка", "ka"}, {"ет", "et"},
    {"ут", "ut"},  {"ий", "iy"},    {"ых", "ykh"},  {"ом", "om"},     {"ей", "ey"},
};

constexpr const char* LatinSyllables[] = {
    "ta", "ex",  "mi",  "con", "ver", "lo",  "pro", "ri",  "sum", "de",  "in",  "tra",
    "nu", "os",  "ca",  "pe",  "mar", "ket", "ti",  "ma",  "la",  "re",  "vi",  "na",
    "us", "um",  "or",  "it",  "en",  "al",  "co",  "per", "dis", "sol", "tor", "bi",
    "fa", "gen", "lux", "sta", "qui", "ne",  "ro",  "fi",  "do",  "ser", "ven", "an",
};

// Common words, roughly the most frequent first; they take the top ranks.
constexpr const char* CommonWords[] = {
    "и",       "в",       "не",      "на",        "что",      "я",       "с",          "он",
    "как",     "а",       "то",      "это",       "по",       "но",      "все",        "она",
    "так",     "его",     "к",       "у",         "же",       "вы",      "за",         "бы",
    "от",      "мне",     "было",    "из",        "мы",       "о",       "ты",         "да",
    "нет",     "если",    "уже",     "или",       "ещё",      "только",  "когда",      "там",
    "вот",     "для",     "даже",    "чтобы",     "можно",    "надо",    "сейчас",     "очень",
    "тоже",    "потом",   "здесь",   "где",       "кто",      "год",     "день",       "время",
    "раз",     "рынок",   "цена",    "акции",     "курс",     "рост",    "падение",    "прибыль",
    "деньги",  "рубль",   "доллар",  "банк",      "компания", "индекс",  "нефть",      "биржа",
    "покупка", "продажа", "уровень", "тренд",     "график",   "сделка",  "вопрос",     "ответ",
    "мнение",  "думаю",   "знаю",    "считаю",    "привет",   "спасибо", "пожалуйста", "конечно",
    "правда",  "может",   "будет",   "есть",      "быть",     "сказать", "сегодня",    "завтра",
    "вчера",   "новости", "форум",   "сообщение", "тема",     "человек", "люди",       "дело",
    "работа",  "хорошо",  "плохо",   "больше",    "меньше",   "всегда",  "никогда",    "много",
    "мало",    "просто",  "почему",  "потому",    "ничего",
};

// The vocabulary draws until it has this many distinct words. The number must stay well below what
// the syllables and endings can form, or the loop slows down and in the end never finishes.
constexpr int GeneratedRussianWords = 6000;
constexpr int GeneratedLatinWords = 1500;

// The three spellings are made once, so that writing a text only appends ready strings and changes
// no case word by word.
struct Word {
    QString plain;
    QString capital; // first letter upper case
    QString caps;    // all upper case
};

// A word's index in words_ is its frequency rank. The Latin words stand in the same list, and
// latinRanks_ keeps their indexes so that latin() can pick among them alone.
class Vocabulary {
public:
    // ZipfTable has no default constructor, so ranks_ starts as an empty table that nothing may
    // draw from. The real one replaces it at the end, once the number of words is known.
    Vocabulary() : ranks_(0, 1) {
        // A fixed seed: the vocabulary is the same for every archive.
        Rng rng(0x766f636162756c61ULL);
        // One set for all three lists: a made-up word that happens to match a common one, or a
        // word of the other list, is dropped and drawn again, and no word holds two ranks.
        QSet<QString> seen;
        std::vector<QString> common, russian, latin;
        for (const char* w : CommonWords) {
            const QString s = QString::fromUtf8(w);
            if (!seen.contains(s)) {
                seen.insert(s);
                common.push_back(s);
            }
        }
        const auto add = [&](std::vector<QString>& to, const QString& s) {
            if (!seen.contains(s)) {
                seen.insert(s);
                to.push_back(s);
            }
        };
        while (russian.size() < std::size_t(GeneratedRussianWords))
            add(russian, russianWord(rng).first);
        while (latin.size() < std::size_t(GeneratedLatinWords))
            add(latin, latinWord(rng));

        // Common words first, then the made-up ones with every fifth rank Latin.
        std::vector<QString> ranked = common;
        std::size_t r = 0, l = 0;
        while (r < russian.size() || l < latin.size()) {
            // A Latin word goes wherever the list's length leaves 4 when divided by 5, such as at
            // ranks 134 and 139, or anywhere once the Russian words have run out. With 6000
            // Russian and 1500 Latin words the four-to-one mix lasts to the end. The other branch
            // is reached only while Russian words remain.
            if (l < latin.size() && (ranked.size() % 5 == 4 || r == russian.size())) {
                latinRanks_.push_back(int(ranked.size()));
                ranked.push_back(latin[l++]);
            } else {
                ranked.push_back(russian[r++]);
            }
        }
        words_.reserve(ranked.size());
        for (const QString& w : ranked)
            words_.push_back({w, capitalized(w), w.toUpper()});
        // Must have exactly as many ranks as there are words, as draw() uses the rank as an index
        // unchecked. The offset 2.7 keeps the first word from dominating: ranks 0 and 1 weigh
        // 0.370 and 0.270, a ratio of 1.37 instead of 2.
        ranks_ = ZipfTable(words_.size(), 2.7);
    }

    const Word& draw(Rng& rng) const { return words_[ranks_.draw(rng)]; }
    // Every Latin word is equally likely here, unlike in draw(), where the rank decides.
    const Word& latin(Rng& rng) const {
        return words_[std::size_t(latinRanks_[rng.below(latinRanks_.size())])];
    }

    // A Russian-looking word and its transliteration.
    static std::pair<QString, QString> russianWord(Rng& rng) {
        QString cyr, lat;
        // One, two or three syllables in 35, 45 and 20 cases of 100.
        const int syllables = 1 + weighted(rng, std::array<int, 3>{35, 45, 20});
        for (int i = 0; i < syllables; ++i) {
            const Syllable& s = RussianSyllables[rng.below(std::size(RussianSyllables))];
            cyr += QString::fromUtf8(s.cyrillic);
            lat += QLatin1String(s.latin);
        }
        // A single syllable gets an ending without a draw, so that no word is a bare syllable;
        // longer words get one in 60 cases of 100. Both spellings are extended from the same table
        // entry and stay in step.
        if (syllables == 1 || rng.chance(0.6)) {
            const Syllable& s = RussianEndings[rng.below(std::size(RussianEndings))];
            cyr += QString::fromUtf8(s.cyrillic);
            lat += QLatin1String(s.latin);
        }
        return {cyr, lat};
    }

    static QString latinWord(Rng& rng) {
        QString w;
        const int syllables = 1 + weighted(rng, std::array<int, 3>{20, 50, 30});
        for (int i = 0; i < syllables; ++i)
            w += QLatin1String(LatinSyllables[rng.below(std::size(LatinSyllables))]);
        return w;
    }

private:
    std::vector<Word> words_;
    std::vector<int> latinRanks_;
    ZipfTable ranks_;
};

// ---------------------------------------------------------------------------------
// Authors

struct NamedNick {
    const char* cyrillic;
    const char* latin;
};

// These take the first ranks and so sign the most messages. They must differ from one another even
// when case is ignored: the constructor of Authors repeats an index whose nick is taken, and a
// repeated entry here would give the same nick again without end.
constexpr NamedNick RealNicks[] = {
    {"Иван", "ivan"},       {"Сергей", "sergey"},     {"Ольга", "olga"},
    {"Дмитрий", "dmitriy"}, {"Аналитик", "analitik"}, {"Трейдер", "treyder"},
    {"Медведь", "medved"},  {"Бык", "byk"},           {"Наталья", "natalya"},
    {"Алексей", "aleksey"}, {"Инвестор", "investor"}, {"Спекулянт", "spekulyant"},
};

// Reserved example domains only: generated addresses must never reach a real mailbox.
constexpr const char* MailDomains[] = {"example.com",  "example.net",  "example.org",
                                       "mail.example", "post.example", "inbox.example",
                                       "list.example", "box.example"};

// Positions in authors_ are activity ranks, and both the spelling variant and the kind of address
// are chosen by that position.
struct Author {
    QString nick;
    QString variant; // another stored spelling of the same nick, or null
    QString mails[2];
    bool twoMails = false;
};

class Authors {
public:
    // Making the authors draws from the same sequence as the messages, before the first of them.
    // The number of messages sets the number of authors, so a longer archive does not begin with
    // the records of a shorter one from the same seed.
    Authors(Rng& rng, qint64 messages)
        : ranks_(std::size_t(std::clamp<qint64>(messages / 300, 20, 5000)), 2.0) {
        // Must be the same value as the size given to ranks_ above, since a drawn rank indexes
        // authors_. 100000 messages give 333 authors, anything under 6300 gives 20, and from
        // 1500000 on it is 5000.
        const int count = int(std::clamp<qint64>(messages / 300, 20, 5000));
        QSet<QString> seen;
        authors_.reserve(std::size_t(count));
        for (int i = 0; i < count; ++i) {
            auto [nick, latin] = i < int(std::size(RealNicks))
                                     ? std::pair{QString::fromUtf8(RealNicks[i].cyrillic),
                                                 QString::fromLatin1(RealNicks[i].latin)}
                                     : madeUpNick(rng);
            // A nick taken in any case is drawn again for the same index, so the pattern of
            // variants and addresses over the ranks keeps its places. Comparing in lower case also
            // keeps one author's lower-case variant from being another author's nick.
            if (seen.contains(nick.toLower())) {
                --i;
                continue;
            }
            seen.insert(nick.toLower());
            Author a;
            a.nick = nick;
            a.variant = variantOf(i, nick);
            giveMails(rng, i, a, latin);
            authors_.push_back(std::move(a));
        }
    }

    // Fills in "Автор" and "АвторMail" of one message.
    void sign(Rng& rng, MessageRecord& r) const {
        const double x = rng.unit();
        if (x < 0.01)
            return; // no author and no e-mail at all
        if (x < 0.02) {
            r.author = QStringLiteral("");
            r.authorMail = rng.chance(0.5) ? QStringLiteral("") : QString();
            return;
        }
        // The remaining 98 percent take an author by rank. The variant and the second address are
        // each used in 30 percent of the messages of an author who has them; an author without
        // them costs no draw.
        const Author& a = authors_[ranks_.draw(rng)];
        r.author = !a.variant.isNull() && rng.chance(0.3) ? a.variant : a.nick;
        r.authorMail = a.twoMails && rng.chance(0.3) ? a.mails[1] : a.mails[0];
    }

private:
    static std::pair<QString, QString> madeUpNick(Rng& rng) {
        QString nick, latin;
        // Of the made-up nicks, 60 percent are one Russian word, 10 percent two, and 30 percent
        // Latin ones.
        const double kind = rng.unit();
        if (kind < 0.6) {
            auto [c, l] = Vocabulary::russianWord(rng);
            nick = capitalized(c);
            latin = l;
        } else if (kind < 0.7) {
            auto [c1, l1] = Vocabulary::russianWord(rng);
            auto [c2, l2] = Vocabulary::russianWord(rng);
            nick = capitalized(c1) + QLatin1Char(' ') + capitalized(c2);
            // The nick has a space between its words, the Latin form a dot, because it becomes the
            // part of an address before the @.
            latin = l1 + QLatin1Char('.') + l2;
        } else {
            latin = Vocabulary::latinWord(rng);
            if (rng.chance(0.5))
                latin += QLatin1Char('_') + Vocabulary::latinWord(rng);
            nick = rng.chance(0.6) ? capitalized(latin) : latin;
        }
        // The same digits go on the nick and on its Latin form, so the address still resembles the
        // nick.
        if (rng.chance(0.15)) {
            const QString digits =
                QString::number(rng.chance(0.5) ? rng.between(1, 99) : rng.between(1960, 2005));
            nick += digits;
            latin += digits;
        }
        return {nick, latin};
    }

    // Some authors also sign with spaces around the nick or in lower case; chosen by
    // rank so that even a small archive has active authors of each kind.
    static QString variantOf(int index, const QString& nick) {
        // The remainders tested here do not overlap: 21 and 85 leave 5 when divided by 16, and 13
        // and 45 leave 13. The order of the tests therefore does not matter. A null result means
        // no variant, which sign() tests with isNull().
        if (index % 16 == 3)
            return QLatin1Char(' ') + nick;
        if (index % 16 == 9)
            return nick + QLatin1Char(' ');
        if (index % 64 == 21)
            return QLatin1Char(' ') + nick + QLatin1Char(' ');
        if (index % 32 == 13 && nick.toLower() != nick)
            return nick.toLower();
        return {};
    }

    static QString address(Rng& rng, const QString& latin) {
        QString local = latin.toLower();
        local.replace(QLatin1Char(' '), QLatin1Char('.'));
        if (rng.chance(0.4))
            local += QString::number(rng.between(1, 999));
        return local + QLatin1Char('@') +
               QLatin1String(MailDomains[rng.below(std::size(MailDomains))]);
    }

    // One address for about half the authors, two for a tenth, and no address (a null
    // text, an empty one or spaces) for the rest, in a fixed pattern over the ranks.
    static void giveMails(Rng& rng, int index, Author& a, const QString& latin) {
        static const char pattern[] = "12N1E1S1N21E1N1E12N1E1N1S1E21N1E1N1E121N1E1N1E11N1";
        // One is taken off sizeof to leave out the terminating zero of the literal; past its end
        // the pattern starts again. The letters not named in a case fall to the default branch.
        switch (pattern[index % (sizeof pattern - 1)]) {
        case '1':
            a.mails[0] = address(rng, latin);
            break;
        case '2':
            a.mails[0] = address(rng, latin);
            // Two addresses of one author share the name and can differ in the number and the
            // domain, so a few repeats are enough to get a different one.
            do
                a.mails[1] = address(rng, latin);
            while (a.mails[1] == a.mails[0]);
            a.twoMails = true;
            break;
        case 'N':
            break;
        case 'E':
            a.mails[0] = QStringLiteral("");
            break;
        default:
            a.mails[0] = QString(int(rng.between(1, 3)), QLatin1Char(' '));
        }
    }

    std::vector<Author> authors_;
    ZipfTable ranks_;
};

// ---------------------------------------------------------------------------------
// Message numbers

// Ascending numbers with gaps, produced a little ahead so that a reply can name a
// parent that comes later.
class Numbers {
public:
    // Forward replies choose among the nearest 16 of these, so the reserve is ample. The buffer
    // shrinks only near the end of the run.
    static constexpr std::size_t LookAhead = 64;
    static constexpr std::size_t KeptGaps = 512;

    Numbers(qint32 first, qint64 count) : next_(first), left_(count) {}

    qint32 take(Rng& rng) {
        // Must come before front(). take() may be called as many times as the count given to the
        // constructor and no more, since after that nothing refills the queue.
        fill(rng);
        const qint32 kod = ahead_.front();
        ahead_.pop_front();
        // A gap becomes usable as a missing parent only once the numbering has passed it. With 10,
        // 11 and 14 ahead and 12 and 13 skipped, both gaps move over when 14 is taken, so a broken
        // reply points backwards.
        while (!pendingGaps_.empty() && pendingGaps_.front() < kod) {
            pastGaps_.push_back(pendingGaps_.front());
            pendingGaps_.pop_front();
            if (pastGaps_.size() > KeptGaps)
                pastGaps_.pop_front();
        }
        return kod;
    }

    // Numbers still to come, nearest first.
    const std::deque<qint32>& ahead() const { return ahead_; }
    // Recent missing numbers below the last one taken.
    const std::deque<qint32>& pastGaps() const { return pastGaps_; }

private:
    void fill(Rng& rng) {
        while (ahead_.size() < LookAhead && left_ > 0) {
            ahead_.push_back(next_++);
            --left_;
            // No gap is opened after the last number. The other numbers are followed by one in 2
            // cases of 100.
            if (left_ == 0 || !rng.chance(0.02))
                continue;
            const int kind = weighted(rng, std::array<int, 3>{70, 25, 5});
            qint64 skip = kind == 0 ? 1 : kind == 1 ? rng.between(2, 5) : rng.between(6, 40);
            // Cuts the gap to the numbers that can be spared. With next_ at 9999990 and 8 messages
            // left, 10 numbers remain and 2 are spare, so a gap of 5 becomes 2.
            // CheckGeneratorOptions() makes sure the spare is not negative at the start, and this
            // line keeps it so.
            skip = std::min(skip, qint64(HighestNumber) - next_ + 1 - left_);
            for (qint64 i = 0; i < skip; ++i)
                pendingGaps_.push_back(next_++);
        }
    }

    qint32 next_;
    qint64 left_;
    std::deque<qint32> ahead_;
    // Gaps already opened by fill() but still above the last number taken, in ascending order.
    std::deque<qint32> pendingGaps_;
    std::deque<qint32> pastGaps_;
};

// ---------------------------------------------------------------------------------
// Dates

// Posting activity by hour of the day.
constexpr std::array<int, 24> HourWeights = {3, 2,  1,  1,  1, 1, 2, 4, 7, 9, 10, 10,
                                             9, 10, 10, 10, 9, 9, 9, 9, 8, 7, 6,  4};

// Moves a uniformly spread second of the day to the busy hours; monotonic, so
// ascending times stay ascending.
int busySecondOfDay(int second) {
    // Running sums of the hour weights, built on the first call; the last one is 151.
    static const auto cumulative = [] {
        std::array<int, 25> c{};
        for (std::size_t h = 0; h < 24; ++h)
            c[h + 1] = c[h] + HourWeights[h];
        return c;
    }();
    // Places the second on the scale of the weights. Noon, 43200, lies at 75.5 of 151. The hours
    // before 14:00 add up to 70 and hour 14 weighs 10, so the result is 55 hundredths into that
    // hour, 14:33:00.
    const qint64 p = qint64(second) * cumulative[24];
    int h = 0;
    while (h < 23 && qint64(cumulative[h + 1]) * SecondsPerDay <= p)
        ++h;
    // An hour of weight w covers w * 86400 units, and dividing by w * 24 turns them into 0 to 3599
    // seconds, so the result cannot run over into the next hour.
    return h * 3600 + int((p - qint64(cumulative[h]) * SecondsPerDay) / (HourWeights[h] * 24));
}

// Wall-clock seconds counted from Julian day 0.
qint64 wallSeconds(const QDateTime& t) {
    // Days and seconds as the clock shows them, without regard to the UTC offset, so every day has
    // 86400 seconds and DateText can split the number again. Fractions of a second are dropped.
    return t.date().toJulianDay() * SecondsPerDay + t.time().msecsSinceStartOfDay() / 1000;
}

// "yyyy-MM-dd HH:mm:ss" of wall-clock seconds, the date part cached per day. On a
// day when the local clock is put forward, a time it skips is moved past the gap, so
// every text reads back as a local time.
class DateText {
public:
    QString format(qint64 wall) {
        const qint64 day = wall / SecondsPerDay;
        int second = int(wall % SecondsPerDay);
        if (day != day_) {
            day_ = day;
            date_ = QDate::fromJulianDay(day);
            prefix_ = date_.toString(QStringLiteral("yyyy-MM-dd "));
            // The offsets at the two midnights are compared once per day, so the slower check of
            // single times below runs only on days when the clock changes. They come from the time
            // zone of the machine.
            clockChanges_ = QDateTime(date_, QTime(0, 0)).offsetFromUtc() !=
                            QDateTime(date_.addDays(1), QTime(0, 0)).offsetFromUtc();
        }
        if (clockChanges_) {
            // Goes forward by whole minutes and keeps the seconds: with the hour from 02:00
            // skipped, 02:17:05 becomes 03:00:05. The limit keeps the time within the same day.
            while (second < SecondsPerDay - 60 &&
                   !QDateTime(date_, QTime::fromMSecsSinceStartOfDay(second * 1000)).isValid())
                second += 60;
        }
        QString s;
        s.reserve(19);
        s += prefix_;
        // Second 8105 gives 2, 15 and 5, written below as 02:15:05 with two digits each.
        const int parts[] = {second / 3600, second / 60 % 60, second % 60};
        for (int i = 0; i < 3; ++i) {
            if (i > 0)
                s += QLatin1Char(':');
            s += QLatin1Char(char('0' + parts[i] / 10));
            s += QLatin1Char(char('0' + parts[i] % 10));
        }
        return s;
    }

private:
    qint64 day_ = -1;
    QDate date_;
    QString prefix_;
    bool clockChanges_ = false;
};

// ---------------------------------------------------------------------------------
// The generator

struct Recent {
    // What a later reply needs of its parent: the number to refer to, the subject to continue and
    // the text to quote.
    qint32 number = 0;
    QString subject;
    QString text;
};

// Each call of next() makes one message and draws in a fixed order: number, parent, subject, date,
// author, text, picture, then the start of a chain or a fan. A changed order gives different
// archives from the same seed. next() may be called only as many times as the options have
// messages.
class Generator {
public:
    explicit Generator(const GeneratorOptions& o)
        : rng_(o.seed), authors_(rng_, o.messages), numbers_(o.firstNumber, o.messages),
          recency_(Window, 1.0), first_(o.firstNumber), count_(o.messages),
          newest_(wallSeconds(o.newest)),
          oldest_(wallSeconds(QDateTime(o.newest.date().addYears(-o.years), o.newest.time()))),
          ring_(Window) {}

    MessageRecord next() {
        MessageRecord r;
        r.number = numbers_.take(rng_);
        // A number that an earlier message already named as its parent starts a thread instead of
        // replying. Otherwise it could answer that message or one of its replies, and the chain of
        // parents would close into a loop.
        const bool isForwardTarget = forwardTargets_.erase(r.number) > 0;
        const Recent* parent = nullptr;
        bool extendsChain = false;
        if (!isForwardTarget && made_ > 0 && rng_.chance(ReplyShare)) {
            const double kind = rng_.unit();
            // Needs a number to point at: a gap already passed, or room below the first number.
            // Without either, the message falls through to the last branch and gets an ordinary
            // parent.
            if (kind < BrokenShare && (!numbers_.pastGaps().empty() || first_ > 1)) {
                r.replyTo = missingNumber();
                r.subject = RePrefix + subject();
            } else if (kind >= BrokenShare && kind < BrokenShare + ForwardShare &&
                       !numbers_.ahead().empty()) {
                const auto& ahead = numbers_.ahead();
                // The current number has already left the queue, so a message cannot name itself.
                // The target is at most 16 messages away.
                r.replyTo = ahead[rng_.below(std::min<std::size_t>(ahead.size(), 16))];
                forwardTargets_.insert(r.replyTo);
                r.subject = RePrefix + subject();
            } else {
                // The pointer leads into ring_, chain_ or fan_. It must be used up before the end
                // of this method, where all three can be overwritten.
                parent = pickParent(extendsChain);
                r.replyTo = parent->number;
                r.subject = replySubject(parent->subject);
            }
        } else {
            r.subject = subject();
        }
        if (rng_.chance(EmptySubjectShare))
            r.subject = EmptySubject;

        r.date = date();
        authors_.sign(rng_, r);
        r.text = text(parent && rng_.chance(QuoteShare) ? &parent->text : nullptr);
        if (rng_.chance(PictureShare))
            r.picture = picture();

        // Only now may the slot be overwritten, because it can hold the parent quoted above. With
        // 5000 messages made and a parent 4095 steps back, the parent is in slot 904, and so is
        // the new message.
        Recent& slot = ring_[std::size_t(made_ % Window)];
        slot = {r.number, r.subject, r.text};
        ++made_;
        // A reply in the chain becomes its new tip, which makes the thread grow deeper. A new
        // chain starts only when the old one has used up its 20 to 60 replies, and not from the
        // message that took the last of them.
        if (extendsChain)
            chain_.tip = slot;
        else if (chain_.left == 0 && rng_.chance(0.003))
            chain_ = {slot, int(rng_.between(20, 60))};
        // The tip of a fan stays its root, so the 8 to 40 replies all answer the same message and
        // the thread grows wide.
        if (fan_.left == 0 && rng_.chance(0.004))
            fan_ = {slot, int(rng_.between(8, 40))};
        return r;
    }

private:
    // The size of both ring_ and the recency table, so a drawn distance stays inside the ring.
    static constexpr qint64 Window = 4096;

    struct Thread {
        Recent tip; // the chain's last message, or the fan's root
        int left = 0;
    };

    const Recent* pickParent(bool& extendsChain) {
        // While a chain and a fan are both open, 35 percent of the calls go to the chain and 30
        // percent of the rest to the fan. The count goes down before the message is finished,
        // which is why the caller is told to move the tip.
        if (chain_.left > 0 && rng_.chance(0.35)) {
            --chain_.left;
            extendsChain = true;
            return &chain_.tip;
        }
        if (fan_.left > 0 && rng_.chance(0.3)) {
            --fan_.left;
            return &fan_.tip;
        }
        // Distance 0 is the message just made and is the likeliest. While the ring is still
        // filling, the distance wraps round the messages there are: with 10 made, a draw of 23
        // becomes 3 and picks slot 6. At least one message must have been made.
        const qint64 back = qint64(recency_.draw(rng_)) % std::min(made_, Window);
        return &ring_[std::size_t((made_ - 1 - back) % Window)];
    }

    // A number that no message has: a gap left by a deletion, or older than the first.
    qint32 missingNumber() {
        const auto& gaps = numbers_.pastGaps();
        // With both kinds of missing number at hand, each is taken half the time. When the
        // numbering starts at 1 there is nothing older, so the gaps must serve; next() makes sure
        // that one kind exists.
        if (!gaps.empty() && (first_ <= 1 || rng_.chance(0.5)))
            return gaps[rng_.below(gaps.size())];
        // Up to 500 numbers below the first. With a first number of 100 the range is 1 to 99.
        return qint32(rng_.between(std::max(1, first_ - 500), first_ - 1));
    }

    QString replySubject(const QString& parentTema) {
        if (rng_.chance(0.08))
            return subject();
        // A subject that already has the prefix is mostly passed on unchanged; otherwise it gets
        // one more, as in "Re: Re: ". The cut to 255 characters below keeps repeated prefixes in a
        // long chain from growing without end.
        if (parentTema.startsWith(RePrefix) && rng_.chance(0.85))
            return parentTema;
        return (RePrefix + parentTema).left(255);
    }

    QString subject() {
        // Two to eight words, five being the likeliest, as the sum of two equal draws favours the
        // middle.
        const int words = int(2 + rng_.below(4) + rng_.below(4));
        QString s;
        for (int i = 0; i < words; ++i) {
            if (i > 0)
                s += QLatin1Char(' ');
            const Word& w = vocabulary_.draw(rng_);
            s += i == 0 ? w.capital : w.plain;
        }
        const double end = rng_.unit();
        if (end < 0.1)
            s += QLatin1Char('?');
        else if (end < 0.13)
            s += QLatin1Char('!');
        return s;
    }

    QString date() {
        // The last message is excepted, so that the archive does end at the newest date asked for.
        if (rng_.chance(ZeroDateShare) && made_ + 1 < count_)
            return ZeroArchiveDate;
        // The i-th message sits at i/N of the span, moved to the busy hours of its day.
        const qint64 uniform = oldest_ + (newest_ - oldest_) * (made_ + 1) / count_;
        // Keeps the day and replaces the time of day. On the last day this can carry a time past
        // newest_, which the minimum below cuts back.
        qint64 wall =
            uniform - uniform % SecondsPerDay + busySecondOfDay(int(uniform % SecondsPerDay));
        if (rng_.chance(LateDateShare))
            wall -= rng_.between(60, 1200);
        // The last message is dated `newest` exactly.
        return dates_.format(made_ + 1 == count_ ? newest_ : std::min(wall, newest_));
    }

    QString text(const QString* quoted) {
        QString t;
        t.reserve(1024);
        if (quoted)
            quote(t, *quoted);
        // The smaller of two draws favours short texts: 20 to 300 words, with long ones rare. A
        // quoted part is not counted.
        const int words = 20 + int(std::min(rng_.below(281), rng_.below(281)));
        const int paragraphs = 1 + weighted(rng_, std::array<int, 6>{30, 25, 20, 12, 8, 5});
        const QString& breakText = rng_.chance(0.3) ? doubleBreak_ : CrLf;
        int done = 0;
        int paragraph = 1;
        while (done < words) {
            // Breaks come at the ends of sentences, once the share of words for the paragraphs so
            // far is reached. For 90 words in 3 paragraphs that is at 30 and 60; the third mark
            // equals the total, so no text ends in a break.
            if (done >= words * paragraph / paragraphs) {
                t += breakText;
                ++paragraph;
            } else if (done > 0) {
                t += QLatin1Char(' ');
            }
            // The last sentence is shortened to what is left, so it can have fewer than 3 words
            // and the total comes out exact.
            const int n = std::min(int(rng_.between(3, 16)), words - done);
            sentence(t, n);
            done += n;
        }
        return t;
    }

    // "> " lines from the start of the parent's text, cut at a word.
    void quote(QString& t, const QString& parentText) {
        const QStringList lines = parentText.split(CrLf, Qt::SkipEmptyParts);
        const int count = rng_.chance(0.3) ? 2 : 1;
        int taken = 0;
        for (const QString& line : lines) {
            if (taken == count)
                break;
            // Lines that are quotes themselves are mostly passed over, which keeps nested quotes
            // rare. If all lines are passed over, nothing is quoted.
            if (line.startsWith(QLatin1String("> ")) && rng_.chance(0.8))
                continue;
            QString excerpt = line;
            if (excerpt.size() > 160) {
                // Looks backwards from position 160 for a space. If there is none, or only one at
                // the very start, the line is cut at 160 characters, through a word if need be.
                const qsizetype space = excerpt.lastIndexOf(QLatin1Char(' '), 160);
                excerpt.truncate(space > 0 ? space : 160);
                excerpt += QStringLiteral("...");
            }
            t += QStringLiteral("> ") + excerpt + CrLf;
            ++taken;
        }
    }

    void sentence(QString& t, int words) {
        for (int i = 0; i < words; ++i) {
            if (i > 0)
                t += QLatin1Char(' ');
            token(t, i == 0);
            if (i + 1 < words && rng_.chance(0.08))
                t += QLatin1Char(',');
        }
        const int end = weighted(rng_, std::array<int, 4>{80, 8, 8, 4});
        static const QString ends[] = {QStringLiteral("."), QStringLiteral("!"),
                                       QStringLiteral("?"), QStringLiteral("...")};
        t += ends[end];
    }

    void token(QString& t, bool first) {
        // Out of 1000 tokens about 25 are numbers, 6 percentages, 3 pairs joined by an underscore
        // and 2 words with an apostrophe. The rest are vocabulary words, and only these take a
        // capital at the start of a sentence.
        const double kind = rng_.unit();
        if (kind < 0.025) {
            const int form = weighted(rng_, std::array<int, 4>{50, 30, 10, 10});
            if (form == 0)
                t += QString::number(rng_.between(1, 100));
            else if (form == 1)
                t += QString::number(rng_.between(100, 9999));
            else if (form == 2)
                t += QString::number(rng_.between(0, 99)) + QLatin1Char('.') +
                     QString::number(rng_.between(1, 99));
            else
                t += QString::number(rng_.between(1995, 2025));
        } else if (kind < 0.031) {
            if (rng_.chance(0.3))
                t += rng_.chance(0.5) ? QLatin1Char('+') : QLatin1Char('-');
            t += QString::number(rng_.between(1, 99)) + QLatin1Char('%');
        } else if (kind < 0.034) {
            t += vocabulary_.latin(rng_).plain + QLatin1Char('_') + vocabulary_.latin(rng_).plain;
        } else if (kind < 0.036) {
            const Word& w = vocabulary_.latin(rng_);
            t += rng_.chance(0.5) ? QStringLiteral("l'") + w.plain
                                  : w.capital + QStringLiteral("'s");
        } else {
            const Word& w = vocabulary_.draw(rng_);
            // One word in a hundred is written in capitals. The draw is skipped for the first word
            // of a sentence.
            t += first ? w.capital : rng_.chance(0.01) ? w.caps : w.plain;
        }
    }

    QString picture() {
        static const char letters[] = "abcp";
        return QLatin1Char(letters[rng_.below(4)]) + QString::number(rng_.between(1, 9999)) +
               (rng_.chance(0.6) ? QStringLiteral(".gif") : QStringLiteral(".jpg"));
    }

    // Members are initialized in the order declared here, and authors_ draws from rng_ while it is
    // built, so rng_ must stay above it.
    Rng rng_;
    Vocabulary vocabulary_;
    Authors authors_;
    Numbers numbers_;
    ZipfTable recency_;
    const qint32 first_;
    const qint64 count_;
    const qint64 newest_;
    const qint64 oldest_;
    DateText dates_;
    // Given its full size in the constructor and never resized, so the pointers from pickParent()
    // stay valid.
    std::vector<Recent> ring_;
    // Counts the finished messages. It gives the next slot of the ring and the place of the next
    // date in the span.
    qint64 made_ = 0;
    Thread chain_;
    Thread fan_;
    // Numbers named by forward replies and not yet reached. next() removes each when its turn
    // comes, so the set stays small.
    std::unordered_set<qint32> forwardTargets_;
    const QString doubleBreak_ = CrLf + CrLf;
};

} // namespace

// Numbers and the date arithmetic rely on these limits without checking them again. Every refusal
// is a std::invalid_argument.
void CheckGeneratorOptions(const GeneratorOptions& o) {
    if (o.messages < 1)
        throw std::invalid_argument("the number of messages must be at least 1");
    if (o.firstNumber < 1 || o.firstNumber > HighestNumber)
        throw std::invalid_argument("the first message number must be 1 to 9999999");
    // Comes after the check of the first number, so the subtraction works on a valid value. From
    // 9999990 on, at most 10 messages fit.
    if (o.messages > qint64(HighestNumber) - o.firstNumber + 1)
        throw std::invalid_argument("at most " +
                                    std::to_string(qint64(HighestNumber) - o.firstNumber + 1) +
                                    " messages fit below number 9999999");
    if (o.years < 1 || o.years > 100)
        throw std::invalid_argument("the years must be 1 to 100");
    if (!o.newest.isValid())
        throw std::invalid_argument("the newest date is not a valid date and time");
    if (o.batchSize < 1)
        throw std::invalid_argument("the batch size must be at least 1");
}

void GenerateRecords(const GeneratorOptions& options,
                     const std::function<void(std::vector<MessageRecord>& batch)>& sink) {
    CheckGeneratorOptions(options);
    Generator generator(options);
    std::vector<MessageRecord> batch;
    batch.reserve(std::size_t(std::min<qint64>(options.batchSize, options.messages)));
    for (qint64 i = 0; i < options.messages; ++i) {
        batch.push_back(generator.next());
        // Hands over full batches and then the remainder: 25 messages in batches of 10 arrive as
        // 10, 10 and 5. The sink may move the records out, since the vector is cleared after each
        // call and filled anew.
        if (qint64(batch.size()) == options.batchSize || i + 1 == options.messages) {
            sink(batch);
            batch.clear();
        }
    }
}

void GenerateArchive(const QString& path, const GeneratorOptions& options,
                     std::function<void(qint64 done)> progress) {
    // GenerateRecords() checks again, but only after the archive has been created; checking here
    // keeps refused options from leaving a file behind.
    CheckGeneratorOptions(options);
    // Filled first and indexed for search afterwards: many times faster than
    // keeping the index in step row by row.
    Archive::create(path, false);
    auto archive = Archive::open(path);
    qint64 done = 0;
    GenerateRecords(options, [&](std::vector<MessageRecord>& batch) {
        archive->addRecords(batch);
        done += qint64(batch.size());
        // An empty function is allowed. The number passed is the running total after each stored
        // batch; building the search index afterwards is not reported.
        if (progress)
            progress(done);
    });
    archive->createSearchIndex();
}

QString CachedBenchArchive(const QString& name, qint64 messages) {
    const QString dir =
        qEnvironmentVariable("QUELLARY_BENCH_DIR", QStringLiteral("/tmp/quellary-bench"));
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/%1-%2.mdb").arg(name).arg(messages);
    // The name and the number of messages are all that identifies a cached archive, and an
    // existing file is returned as it is. After a change to the generator the old files must be
    // deleted for the change to show.
    if (!QFileInfo::exists(path)) {
        std::fprintf(stderr, "generating %lld messages into %s ...\n", (long long)messages,
                     qPrintable(path));
        QElapsedTimer t;
        t.start();
        GeneratorOptions options;
        options.messages = messages;
        // A fixed seed, so archives of the same size made on different machines draw the same
        // random sequence.
        options.seed = 1;
        GenerateArchive(path, options);
        std::fprintf(stderr, "generated and indexed in %.0f s\n", t.elapsed() / 1000.0);
    }
    return path;
}

} // namespace quellary
