// One file of some 1,300 lines on purpose: the six forums' page layouts stand
// side by side, so that a change to one layout is read against the others.
#include "forumsim/forumpages.h"

#include "text/codepage.h"

#include <QSet>
#include <algorithm>
#include <array>
#include <cmath>

namespace quellary::forumsim {

namespace {

// ---------------------------------------------------------------------------------
// Random numbers: SplitMix64, cheap to seed, so every (seed, forum, number, purpose)
// gets a stream of its own and a page never depends on the pages before it.

quint64 Mix(quint64 z) {
    // Adding the constant first keeps an input of zero from mapping to zero. Each step can be
    // undone modulo 2^64 (an addition, xors with a right shift, products with odd factors), so two
    // different inputs never give the same result.
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// One value for each purpose. A draw added to one stream leaves the draws of the others as they
// were, but renumbering the values changes the generated content. The enum is unscoped and 64 bits
// wide so that a value can be xored into the state without a cast.
enum Stream : quint64 {
    HeadStream = 1,
    SubjectStream,
    LongSubjectStream,
    BodyStream,
    MissingStream,
    MissingKindStream,
    DateStream,
    PoolStream,
    ExtraStream,
    IconStream
};

// The values only need to differ, so that equal message numbers in two forums get different
// streams. Changing one changes what the generator draws for that forum.
quint64 ForumSalt(Forum forum) {
    switch (forum) {
    case Forum::Vtr:
        return 0x76;
    case Forum::Kmb:
        return 0x6b;
    case Forum::Bekt:
        return 0x62;
    case Forum::Plimek:
        return 0x70;
    case Forum::Zavlin:
        return 0x7a;
    case Forum::LunBekt:
        return 0x6c;
    }
    // Reached only for a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new forum lacks its case.
    return 0;
}

// A small generator made afresh for each question. It holds nothing but its state, so the same
// four constructor arguments give the same draws in the same order, whatever was generated before.
class Rng {
public:
    // Seed, forum and number are each mixed before the next is xored in, so neighbouring numbers
    // do not start from neighbouring states. The stream goes in last without mixing; next() mixes
    // it with the first draw.
    Rng(quint64 seed, Forum forum, qint64 n, Stream stream)
        : state_(Mix(Mix(Mix(seed) ^ ForumSalt(forum)) ^ quint64(n)) ^ stream) {}
    quint64 next() {
        state_ += 0x9e3779b97f4a7c15ULL;
        return Mix(state_);
    }
    // Uniform in [0, n); n > 0.
    quint64 below(quint64 n) { return quint64((static_cast<unsigned __int128>(next()) * n) >> 64); }
    // Uniform in [lo, hi].
    qint64 between(qint64 lo, qint64 hi) { return lo + qint64(below(quint64(hi - lo) + 1)); }
    // Keeps the top 53 bits, as many as a double holds exactly, and scales them into [0, 1). The
    // result never reaches 1, which head() relies on when it turns a draw into an index into
    // authors_.
    double unit() { return double(next() >> 11) * 0x1.0p-53; }
    // Uses up one draw even when p is 0 or 1, so changing a rate does not move the draws that
    // follow. As unit() stays below 1, p = 0 is never true and p = 1 always is.
    bool chance(double p) { return unit() < p; }
    // Picks index i with probability weights[i] / total by walking down the weights. With {70, 12,
    // 8, 7, 3} the total is 100; a draw of 75 is not below 70, leaves 5, and 5 < 12 gives index 1.
    // The weights must not be negative and their sum must be positive, because below() needs n >
    // 0.
    template <std::size_t N> int weighted(const std::array<int, N>& weights) {
        int total = 0;
        for (int w : weights)
            total += w;
        int x = int(below(quint64(total)));
        for (std::size_t i = 0; i < N; ++i) {
            if (x < weights[i])
                return int(i);
            x -= weights[i];
        }
        // The draw is below the total, so the loop has already returned for valid weights; this
        // line gives the function a value on every path.
        return int(N - 1);
    }

private:
    // Moves on by one step with every draw. The order of the calls is therefore part of the
    // generated content: swapping two draws on the same Rng changes the pages.
    quint64 state_;
};

// ---------------------------------------------------------------------------------
// Vocabulary

constexpr const char* VocabularyWords[] = {
    "рынок",      "цена",      "акции",     "курс",
    "рост",       "падение",   "прибыль",   "деньги",
    "рубль",      "доллар",    "банк",      "компания",
    "индекс",     "нефть",     "биржа",     "покупка",
    "продажа",    "уровень",   "тренд",     "график",
    "сделка",     "вопрос",    "ответ",     "мнение",
    "думаю",      "знаю",      "считаю",    "привет",
    "спасибо",    "конечно",   "правда",    "может",
    "будет",      "есть",      "сегодня",   "завтра",
    "вчера",      "новости",   "форум",     "сообщение",
    "тема",       "человек",   "люди",      "дело",
    "работа",     "хорошо",    "плохо",     "больше",
    "меньше",     "всегда",    "никогда",   "много",
    "мало",       "просто",    "почему",    "потому",
    "ничего",     "и",         "в",         "не",
    "на",         "что",       "я",         "с",
    "он",         "как",       "а",         "то",
    "это",        "по",        "но",        "все",
    "она",        "так",       "его",       "к",
    "у",          "же",        "вы",        "за",
    "бы",         "от",        "мне",       "было",
    "из",         "мы",        "о",         "ты",
    "да",         "нет",       "если",      "уже",
    "или",        "ещё",       "только",    "когда",
    "там",        "вот",       "для",       "даже",
    "чтобы",      "можно",     "надо",      "сейчас",
    "очень",      "тоже",      "потом",     "здесь",
    "где",        "кто",       "год",       "день",
    "время",      "раз",       "всё",       "её",
    "облигации",  "дивиденды", "котировки", "портфель",
    "брокер",     "спрос",     "инфляция",  "ставка",
    "кризис",     "аналитик",  "прогноз",   "отчёт",
    "выручка",    "капитал",   "инвестор",  "спекулянт",
    "объём",      "торги",     "сессия",    "фьючерс",
    "опцион",     "валюта",    "золото",    "металлы",
    "энергетика", "связь",     "фишки",     "медведи",
    "быки",       "коррекция", "поддержка", "сопротивление",
    "пробой",     "вход",      "выход",     "стоп",
    "позиция",    "шорт",      "лонг",      "ёмкость",
    "эмитент",    "счёт",      "отсечка",   "реестр",
    "эмиссия",
};

// Plain ASCII, so these words look the same in both code pages and can be read with fromLatin1.
constexpr const char* LatinWords[] = {"ok",      "IMHO",  "RTS", "ADR", "EPS",    "P/E", "online",
                                      "trading", "forex", "bid", "ask", "spread", "Hi"};

// One syllable in two spellings, so that a nick and its mail address grow from the same draws:
// "при", "вет" and the ending "ов" give "Приветов" and "privetov".
struct Syllable {
    const char* cyrillic;
    const char* latin;
};

// Shared by the made-up words, which use the Cyrillic half only, and the nicks, which use both.
// The last entry brings "ё" into nicks and words, so KoiSafe has work to do on names too.
constexpr Syllable Syllables[] = {
    {"ка", "ka"},   {"ло", "lo"},   {"при", "pri"}, {"вет", "vet"}, {"ра", "ra"},   {"но", "no"},
    {"ми", "mi"},   {"да", "da"},   {"ре", "re"},   {"то", "to"},   {"ва", "va"},   {"ни", "ni"},
    {"ко", "ko"},   {"пе", "pe"},   {"за", "za"},   {"ли", "li"},   {"ро", "ro"},   {"мо", "mo"},
    {"ле", "le"},   {"до", "do"},   {"ча", "cha"},  {"жи", "zhi"},  {"ту", "tu"},   {"гра", "gra"},
    {"кри", "kri"}, {"про", "pro"}, {"пол", "pol"}, {"сла", "sla"}, {"бор", "bor"}, {"тин", "tin"},
    {"ган", "gan"}, {"рок", "rok"}, {"дей", "dey"}, {"су", "su"},   {"ше", "she"},  {"хо", "kho"},
    {"фи", "fi"},   {"лю", "lyu"},  {"ня", "nya"},  {"ёж", "yozh"},
};

// Exactly one ending closes each Cyrillic nick, after one to three syllables.
constexpr Syllable Endings[] = {{"ов", "ov"},  {"ин", "in"}, {"ий", "iy"}, {"ка", "ka"},
                                {"ыч", "ych"}, {"ер", "er"}, {"ан", "an"}};

// For the nicks written in Latin letters, where the nick and the local part of the address are the
// same text apart from capitals.
constexpr const char* LatinSyllables[] = {"ta",  "ex", "mi", "con", "ver", "lo", "pro", "ri",
                                          "sum", "de", "in", "tra", "nu",  "os", "ca",  "mar",
                                          "ket", "ti", "ma", "la",  "re",  "vi", "na",  "us"};

// Reserved example domains only.
constexpr const char* MailDomains[] = {"example.com", "example.net", "example.org",
                                       "pochta.example", "mail.example"};

// Base names only: the constructor may add a digit, and KmbMessagePage adds the folder and ".gif".
constexpr const char* Pictures[] = {"bull", "bear",  "owl", "fox",    "wolf",
                                    "star", "smile", "cat", "rocket", "chart"};

// Text fragments with the characters a page writes as entities.
constexpr const char* EntityFragments[] = {
    "A&B",           "\"Нефтегаз\"",      "цена < 100",       "рост > 5%",
    "P&G и \"ТНК\"", "«Энергосбыт» & Co", "если a<b, то b>a", "\"кавычки\" & <скобки>",
};

// Subjects with the same characters; %1 and %2 stand for words.
constexpr const char* EntitySubjects[] = {"%1 & %2", "\"%1\" и %2", "%1 <%2>", "%1 > %2?",
                                          "A&B: \"%1\""};

// Monday comes first because QDate::dayOfWeek() counts from 1 for Monday; the index is that value
// minus one.
constexpr const char* Weekdays[] = {"Понедельник", "Вторник", "Среда",      "Четверг",
                                    "Пятница",     "Суббота", "Воскресенье"};
constexpr const char* MonthsGenitive[] = {"января",   "февраля", "марта",  "апреля",
                                          "мая",      "июня",    "июля",   "августа",
                                          "сентября", "октября", "ноября", "декабря"};

// lun_bekt's subject icons.
constexpr const char* Icons[] = {"idea", "question", "smile", "exclaim", "thumbup"};

// People on the KOI8-R forums write "е" for "ё": the importers re-map only the 64
// letters, and "ё" would come back as another character.
QString KoiSafe(QString s) {
    s.replace(QChar(u'ё'), QChar(u'е'));
    s.replace(QChar(u'Ё'), QChar(u'Е'));
    return s;
}

// The UTF-8 table is decoded once, on the first call, and kept until the program ends, so the
// returned reference stays valid. The index must be below the size of VocabularyWords.
const QString& WordAt(std::size_t i) {
    static const QStringList words = [] {
        QStringList list;
        for (const char* w : VocabularyWords)
            list.append(QString::fromUtf8(w));
        return list;
    }();
    return words[qsizetype(i)];
}

// Changes the first character only. An empty string passes through, and a word that starts with a
// digit stays as it is.
QString Capitalized(QString s) {
    if (!s.isEmpty())
        s[0] = s[0].toUpper();
    return s;
}

// Two or three syllables, Cyrillic spelling only. One draw sets the length and one more is spent
// on each syllable.
QString MadeUpWord(Rng& rng) {
    QString w;
    const int syllables = 2 + int(rng.below(2));
    for (int i = 0; i < syllables; ++i)
        w += QString::fromUtf8(Syllables[rng.below(std::size(Syllables))].cyrillic);
    return w;
}

// One draw picks the kind against cumulative limits: 8% made-up words, 3% Latin words, 2% numbers
// and the remaining 87% from the vocabulary. A draw of 0.12, for example, is past 0.11 and below
// 0.13, so it gives a number.
QString DrawWord(Rng& rng) {
    const double x = rng.unit();
    if (x < 0.08)
        return MadeUpWord(rng);
    if (x < 0.11)
        return QString::fromLatin1(LatinWords[rng.below(std::size(LatinWords))]);
    // Either a year or a percentage with a decimal comma such as "17,5%". The final "%" of the
    // pattern has no digit behind it, so arg() does not take it for a place marker.
    if (x < 0.13)
        return rng.chance(0.5)
                   ? QString::number(rng.between(1990, 2005))
                   : QStringLiteral("%1,%2%").arg(rng.between(0, 40)).arg(rng.between(0, 9));
    return WordAt(rng.below(std::size(VocabularyWords)));
}

// Joins the words with single spaces, with none at either end, and no drawn word contains a space
// itself. A count of one therefore gives a text without any space, a case that posting() has to
// handle for NbspSubject.
QString Words(Rng& rng, int count) {
    QString s;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            s += QLatin1Char(' ');
        s += DrawWord(rng);
    }
    return s;
}

// Three to fourteen words with a capital and an ending. Neither the words nor the endings contain
// an ampersand, angle bracket or quotation mark, so such characters reach a body text only through
// the quote mark or the fragments added in posting().
QString Sentence(Rng& rng) {
    QString s = Capitalized(Words(rng, int(rng.between(3, 14))));
    static constexpr std::array<const char*, 5> ends = {".", "?", "!", "...", ")"};
    // The weights stand in the order of ends, so a full stop closes 70 sentences in 100 and a
    // bracket 3. The two arrays must keep the same length and order.
    s += QLatin1String(ends[std::size_t(rng.weighted(std::array<int, 5>{70, 12, 8, 7, 3}))]);
    return s;
}

// ---------------------------------------------------------------------------------
// HTML text

QString Escaped(const QString& s) {
    // Works in one pass over the characters, so the ampersand of an entity it has just written is
    // not escaped again. Everything else is copied, non-ASCII letters included; the code page is
    // applied only when the whole page is done.
    QString r;
    r.reserve(s.size() + 16);
    for (const QChar c : s) {
        switch (c.unicode()) {
        case '&':
            r += QLatin1String("&amp;");
            break;
        case '<':
            r += QLatin1String("&lt;");
            break;
        case '>':
            r += QLatin1String("&gt;");
            break;
        case '"':
            r += QLatin1String("&quot;");
            break;
        default:
            r += c;
        }
    }
    return r;
}

// What is left of an escaped text once "&amp;" and "&quot;" are turned back (the
// analysts' forum's importer does that to the whole page, nothing more).
QString KmbKept(const QString& s) {
    // Ampersands and quotation marks are left as typed: "a<b & c" becomes "a&lt;b & c". The input
    // is the author's text, not the escaped one.
    QString r = s;
    r.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    r.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return r;
}

// Vantoria's importer turns "&quot;" back in the whole page and decodes the subject's
// entities only; the other entities stay in the stored text.
QString VtrKeptText(const QString& s) {
    // The ampersand has to be replaced first. Done last, it would hit the entities just written,
    // and "a<b" would become "a&amp;lt;b".
    QString r = s;
    r.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    r.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    r.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return r;
}

// Puts lineBreak between the lines of a paragraph and paragraphBreak between paragraphs, with
// nothing at the ends: {{a, b}, {c}} with "<br>" and "<p>" gives "a<br>b<p>c". An empty list gives
// an empty string, which the callers building records replace with a filler.
QString JoinText(const QList<QStringList>& paragraphs, const QString& lineBreak,
                 const QString& paragraphBreak, QString (*line)(const QString&)) {
    QString r;
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        if (p > 0)
            r += paragraphBreak;
        for (qsizetype l = 0; l < paragraphs[p].size(); ++l) {
            if (l > 0)
                r += lineBreak;
            // The function is applied to the lines alone, so the breaks may hold markup without
            // being escaped. It is a plain function pointer; a lambda passed here must not capture
            // anything.
            r += line(paragraphs[p][l]);
        }
    }
    return r;
}

// "Пятница, 22 февраля 2002 в 14:30", without the year for a two-word date.
QString VtrDate(const QDateTime& t, bool withYear) {
    const QDate d = t.date();
    // Weekday and month count from 1 in Qt, hence the minus one. The date must be valid: an
    // invalid one reports 0 for both and would index in front of the tables.
    QString s = QString::fromUtf8(Weekdays[d.dayOfWeek() - 1]) + QLatin1String(", ") +
                QString::number(d.day()) + QLatin1Char(' ') +
                QString::fromUtf8(MonthsGenitive[d.month() - 1]);
    if (withYear)
        s += QLatin1Char(' ') + QString::number(d.year());
    return s + QStringLiteral(" в ") + t.time().toString(QStringLiteral("HH:mm"));
}

// "22 февраля 2002 14:30", or "22 февраля" for a two-word date.
QString KmbDate(const QDateTime& t, bool full) {
    const QDate d = t.date();
    QString s = QString::number(d.day()) + QLatin1Char(' ') +
                QString::fromUtf8(MonthsGenitive[d.month() - 1]);
    if (full)
        s += QLatin1Char(' ') + QString::number(d.year()) + QLatin1Char(' ') +
             t.time().toString(QStringLiteral("HH:mm"));
    return s;
}

// Stored by both older importers when nothing is left of the subject. The page itself shows the
// empty subject, not this text.
const QString EmptySubjectText = QStringLiteral("(...пусто...)");
// Follows the subject in the title of an analysts' forum message. The leading space belongs to it;
// KmbEmptyMessagePage cuts that space off.
const QString KmbTitleTail = QStringLiteral(" - Форум аналитиков");
// Separates lines in the stored texts whatever line ending the page uses: Vantoria's pages are
// written with LF, yet its records have CR LF.
const QString CrLf = QStringLiteral("\r\n");

QString ArchiveDay(const QDate& d) {
    // The zeros and colons are not format letters for QDate and are copied as they stand, so the
    // time of day is dropped and every stored date reads midnight.
    return d.toString(QStringLiteral("yyyy-MM-dd 00:00:00"));
}

} // namespace

// ---------------------------------------------------------------------------------
// The generator

ForumGenerator::ForumGenerator(quint64 seed, QDateTime firstPosted, int minutesPerMessage,
                               std::array<RecentDating, ForumCount> recent)
    : seed_(seed), firstPosted_(QDateTime(firstPosted.date(), firstPosted.time(), Qt::UTC)),
      minutesPerMessage_(std::max(1, minutesPerMessage)), recent_(std::move(recent)) {
    // The clock reading is kept and merely labelled UTC, as for firstPosted_ above, not converted
    // from another zone, so no daylight saving change can shift a date. Seconds are dropped
    // because the pages show minutes at most.
    for (RecentDating& r : recent_)
        if (r.end.isValid())
            r.end =
                QDateTime(r.end.date(), QTime(r.end.time().hour(), r.end.time().minute()), Qt::UTC);
    constexpr int PoolSize = 500;
    // One pool of authors serves all the forums. Its stream uses a fixed forum and the number 0,
    // so it depends on the seed alone.
    Rng rng(seed, Forum::Vtr, 0, PoolStream);
    QSet<QString> seen;
    authors_.reserve(PoolSize);
    // Runs until the pool holds PoolSize different nicks; a rejected duplicate costs another
    // round. An author's place in the pool matters, since head() favours the low indexes.
    while (authors_.size() < std::size_t(PoolSize)) {
        QString nick, latin;
        const double kind = rng.unit();
        // 70% of the nicks are Cyrillic, built beside their Latin spelling; the others are Latin
        // from the start, and half of those stay in lower case.
        if (kind < 0.7) {
            const int syllables = 1 + int(rng.below(3));
            for (int i = 0; i < syllables; ++i) {
                const Syllable& s = Syllables[rng.below(std::size(Syllables))];
                nick += QString::fromUtf8(s.cyrillic);
                latin += QLatin1String(s.latin);
            }
            const Syllable& e = Endings[rng.below(std::size(Endings))];
            nick = Capitalized(nick + QString::fromUtf8(e.cyrillic));
            latin += QLatin1String(e.latin);
        } else {
            const int syllables = 2 + int(rng.below(2));
            for (int i = 0; i < syllables; ++i)
                latin += QLatin1String(LatinSyllables[rng.below(std::size(LatinSyllables))]);
            nick = rng.chance(0.5) ? Capitalized(latin) : latin;
        }
        // The digits go to both spellings, so the address still matches the nick.
        if (rng.chance(0.15)) {
            const QString digits = QString::number(rng.between(1, 99));
            nick += digits;
            latin += digits;
        }
        Author a;
        a.nick = nick;
        // About a third of the authors have no address at all. That differs from the NoMail
        // oddity, which hides an address the author does have.
        if (rng.chance(0.65))
            a.mail = latin.toLower() + QLatin1Char('@') +
                     QLatin1String(MailDomains[rng.below(std::size(MailDomains))]);
        if (rng.chance(0.55)) {
            a.picture = QLatin1String(Pictures[rng.below(std::size(Pictures))]);
            if (rng.chance(0.5))
                a.picture += QString::number(rng.between(1, 9));
        }
        // The check ignores case, so "Mita" and "mita" cannot both enter the pool. It comes after
        // all the draws for the author, and the next round simply carries on in the stream.
        if (seen.contains(nick.toLower()))
            continue;
        seen.insert(nick.toLower());
        authors_.push_back(std::move(a));
    }
    // Maps a nick as the KOI8-R forums show it back to its author, for authorMail(). Should two
    // nicks become equal once "ё" is written as "е", the first author in the pool keeps the name.
    for (std::size_t i = 0; i < authors_.size(); ++i) {
        const QString shown = KoiSafe(authors_[i].nick);
        if (!koiNicks_.contains(shown))
            koiNicks_.insert(shown, int(i));
    }
}

// Decides everything about a message except its words and its date, from the seed, the forum and
// the number alone. It stores nothing and is cheap, so parents and replies are found by calling it
// again for other numbers.
ForumGenerator::Head ForumGenerator::head(Forum forum, qint32 n) const {
    Rng rng(seed_, forum, n, HeadStream);
    Head h;
    const bool reply = rng.chance(0.62);
    const qint64 distance = rng.between(1, MaxReplyDistance);
    // The distance is cut to n - 1, so a parent is at least message 1 and has a smaller number
    // than its reply; threads cannot form loops. For n = 3 and a distance of 10 the parent is 3 -
    // 2 = 1. Message 1 has no parent, which is written as 0.
    if (reply && n > 1)
        h.parent = qint32(n - std::min<qint64>(distance, n - 1));
    // The power bends the even draw towards 0, so a few authors write much of the forum. A draw of
    // 0.5 becomes about 0.218, which is author 108 of 500: half of the messages come from the
    // first 109 authors.
    h.author = int(std::pow(rng.unit(), 2.2) * double(authors_.size()));
    // This chance is drawn only when there is a parent, so the draws below sit one place later in
    // the stream for a reply. Moving this line changes the oddities of many messages.
    h.rePrefix = h.parent != 0 && rng.chance(0.85);
    // Every draw is made whatever the outcome, so the rates of one forum do not shift
    // the streams of the other.
    const bool vtr = forum == Forum::Vtr;
    const double noAuthor = rng.unit(), noMail = rng.unit(), date = rng.unit(),
                 subject = rng.unit(), text = rng.unit(), link = rng.unit();
    if (noAuthor < 0.02)
        h.oddities |= NoAuthor;
    // Set only if the author has an address, so that the flag always stands for something left
    // out. The index is valid because unit() is below 1.
    if (noMail < 0.02 && !authors_[std::size_t(h.author)].mail.isEmpty())
        h.oddities |= NoMail;
    // The configured forums get no long or empty subjects and no two-word dates. The limits are
    // cumulative: below 0.015 there is no date, from there to 0.03 an unreadable one, which makes
    // 1.5% each.
    if (IsConfiguredForum(forum)) {
        // No subject is longer than a text field holds: nothing here cuts one.
        if (date < 0.015)
            h.oddities |= NoDate;
        else if (date < 0.03)
            h.oddities |= UnreadableDate;
        if (subject < 0.04)
            h.oddities |= EntitySubject;
        if (text < 0.01)
            h.oddities |= EmptyText;
        else if (text < 0.09)
            h.oddities |= EntityText;
        // Oddities that belong to single forums come from a stream of their own, so a new one can
        // be added here without moving the draws above.
        Rng extra(seed_, forum, n, ExtraStream);
        const double odd = extra.unit();
        if (forum == Forum::Bekt && odd < 0.03)
            h.oddities |= NbspSubject;
        // The smiley hangs on the last line of the first paragraph, so a message without text must
        // not have one. ConfiguredRecord reads paragraphs[0] without a check and relies on this
        // condition.
        if ((forum == Forum::Plimek || forum == Forum::Zavlin) && odd < 0.03 &&
            !(h.oddities & EmptyText))
            h.oddities |= Smiley;
        return h;
    }
    // The second limit includes the first: Vantoria has 1.5% without a date and 2% with a two-word
    // date, the analysts' forum 1% of each. A draw of 0.03 is a two-word date on the former and an
    // ordinary date on the latter.
    if (date < (vtr ? 0.015 : 0.01))
        h.oddities |= NoDate;
    else if (date < (vtr ? 0.035 : 0.02))
        h.oddities |= TwoWordDate;
    // At most one subject oddity is chosen. subjectOf() depends on this, as long and entity
    // subjects draw from the same stream.
    if (subject < 0.01)
        h.oddities |= LongSubject;
    else if (subject < 0.05)
        h.oddities |= EntitySubject;
    else if (vtr && subject < 0.06)
        h.oddities |= EmptySubject;
    if (text < 0.01)
        h.oddities |= EmptyText;
    else if (text < 0.09)
        h.oddities |= EntityText;
    // Only the analysts' forum has this variant, and only a reply has a link that could be written
    // that way.
    if (!vtr && h.parent != 0 && link < 0.05)
        h.oddities |= EscapedReplyLink;
    return h;
}

// The plain subject a number would have as the start of a thread, before any prefix or oddity. It
// is kept apart from subjectOf() so that a reply can take its parent's words without looking
// further up the thread.
QString ForumGenerator::ownSubject(Forum forum, qint32 n) const {
    Rng rng(seed_, forum, n, SubjectStream);
    QString s = Capitalized(Words(rng, int(rng.between(1, 7))));
    if (rng.chance(0.15))
        s += QLatin1Char('?');
    return s;
}

// h must be head(forum, n). An oddity wins over the "Re: " prefix, so a reply with a long, empty
// or entity subject shows no prefix even when rePrefix is set.
QString ForumGenerator::subjectOf(Forum forum, qint32 n, const Head& h) const {
    if (h.oddities & LongSubject) {
        Rng rng(seed_, forum, n, LongSubjectStream);
        QString s = Capitalized(DrawWord(rng));
        // Collects words past the limit and cuts to exactly 300 characters, more than either older
        // importer keeps (255 and 60), so that their cutting is exercised.
        while (s.size() < 300)
            s += QLatin1Char(' ') + DrawWord(rng);
        s.truncate(300);
        // A cut that falls on a space would leave a subject with a trailing space; a letter in its
        // place keeps the length at 300.
        if (s.endsWith(QLatin1Char(' ')))
            s[299] = QChar(u'я');
        return s;
    }
    if (h.oddities & EmptySubject)
        return {};
    if (h.oddities & EntitySubject) {
        Rng rng(seed_, forum, n, LongSubjectStream);
        QString s = QString::fromUtf8(EntitySubjects[rng.below(std::size(EntitySubjects))]);
        // Both words are drawn even if the chosen pattern has no %2. The declarators are evaluated
        // from left to right, so first always gets the earlier draw.
        const QString first = Capitalized(DrawWord(rng)), second = DrawWord(rng);
        return s.replace(QLatin1String("%1"), first).replace(QLatin1String("%2"), second);
    }
    // Uses the parent's own words, not the subject shown on its page, so prefixes do not pile up.
    // If 3 answers 2 and 2 answers 1, message 2 shows "Re: " with the words of 1, and message 3
    // shows "Re: " with the words of 2.
    if (h.rePrefix)
        return QStringLiteral("Re: ") + ownSubject(forum, h.parent);
    return ownSubject(forum, n);
}

// Dates follow the message numbers in one of two ways. Numbers from r.from on are counted back
// from r.end, if a valid end is set for the forum; all others are counted forward from
// firstPosted_. The forum's enum value is the index into recent_.
QDateTime ForumGenerator::postedAt(Forum forum, qint32 n) const {
    Rng rng(seed_, forum, n, DateStream);
    if (const RecentDating& r = recent_[std::size_t(forum)];
        r.from > 0 && n >= r.from && r.end.isValid()) {
        // At least 1, so a range whose end lies before its start cannot lead to a division by
        // zero.
        const qint64 count = std::max<qint64>(1, qint64(r.to) - r.from + 1);
        // Spreads the range over RecentDays, but never wider than the ordinary spacing and never
        // closer than one second. With 10 minutes per message the step is at most 600 seconds.
        const qint64 step = std::clamp<qint64>(qint64(RecentDays) * 86400 / count, 1,
                                               qint64(minutesPerMessage_) * 60);
        // Each number owns a slot of one step and falls at random within it, so a higher number is
        // never dated earlier. With a step of 600, the message two before r.to lies 1200 to 1799
        // seconds before the end. A number above r.to lands after the end.
        const qint64 back = (qint64(r.to) - n) * step + qint64(rng.below(quint64(step)));
        const QDateTime t = r.end.addSecs(-back);
        return QDateTime(t.date(), QTime(t.time().hour(), t.time().minute()), Qt::UTC);
    }
    // The same slots, counted forward in minutes: with 30 minutes per message, number 4 falls 120
    // to 149 minutes after the first date. The constructor keeps minutesPerMessage_ at 1 or more,
    // which below() needs.
    const qint64 minutes =
        qint64(n) * minutesPerMessage_ + qint64(rng.below(quint64(minutesPerMessage_)));
    return firstPosted_.addSecs(minutes * 60);
}

// What a list shows for a message without building its text. Subject and date are computed just as
// in posting(), so a list entry agrees with the page it leads to. The author is named even when
// the message's own page leaves the name out.
Summary ForumGenerator::summary(Forum forum, qint32 n) const {
    const Head h = head(forum, n);
    QString subject = subjectOf(forum, n, h), author = authors_[std::size_t(h.author)].nick;
    if (IsKoiForum(forum)) {
        subject = KoiSafe(subject);
        author = KoiSafe(author);
    }
    return {n, subject, author, postedAt(forum, n)};
}

// The nick must be spelt as the KOI8-R forums show it, with "е" for "ё", and the case counts. A
// known author without an address gives true and an empty mail; an unknown nick gives false and
// leaves mail untouched.
bool ForumGenerator::authorMail(const QString& nick, QString& mail) const {
    const auto it = koiNicks_.constFind(nick);
    if (it == koiNicks_.constEnd())
        return false;
    mail = authors_[std::size_t(*it)].mail;
    return true;
}

// Gathers all that a page shows and an importer should find, so the page functions and
// StoredRecord work from the same value. Flags that turn out not to apply are corrected in
// p.oddities; h.oddities keeps the first choice, so later code should read those of the posting.
Posting ForumGenerator::posting(Forum forum, qint32 n) const {
    const Head h = head(forum, n);
    const Author& a = authors_[std::size_t(h.author)];
    Posting p;
    p.forum = forum;
    p.number = n;
    p.parent = h.parent;
    p.oddities = h.oddities;
    p.subject = subjectOf(forum, n, h);
    // A name left out stays a null string. The records later distinguish a field that is unset
    // from one that is stored empty.
    if (!(h.oddities & NoAuthor))
        p.author = a.nick;
    if (!(h.oddities & NoMail))
        p.mail = a.mail;
    if (forum == Forum::Kmb)
        p.picture = a.picture;
    p.posted = postedAt(forum, n);
    if (IsKoiForum(forum)) {
        p.subject = KoiSafe(p.subject);
        p.author = KoiSafe(p.author);
    }
    if (forum == Forum::Plimek || forum == Forum::Zavlin) {
        // The address is the author's link: a page without the name has none.
        if (h.oddities & NoAuthor)
            p.mail.clear();
    } else if (forum == Forum::LunBekt) {
        // The address is on the author's page, found by the name.
        p.oddities &= ~NoMail;
        // The address chosen above is dropped and looked up again by the shown name, the way a
        // reader of the author's page would get it. Without a name there is no such page and the
        // address stays empty.
        p.mail.clear();
        if (!p.author.isEmpty())
            authorMail(p.author, p.mail);
        Rng rng(seed_, forum, n, IconStream);
        if (rng.chance(0.2))
            p.icon = QLatin1String(Icons[rng.below(std::size(Icons))]);
    }
    // The flag replaces the first space of the subject, so a subject of one word cannot have it.
    // BektMessagePage and ConfiguredRecord search for that space without checking the result.
    if ((p.oddities & NbspSubject) && !p.subject.contains(QLatin1Char(' ')))
        p.oddities &= ~NbspSubject;
    // The parent's data is worked out afresh from its number. Its author is named here even if the
    // parent's own page has the NoAuthor oddity.
    if (p.parent != 0) {
        const Head ph = head(forum, p.parent);
        p.parentSubject = subjectOf(forum, p.parent, ph);
        p.parentAuthor = authors_[std::size_t(ph.author)].nick;
        if (IsKoiForum(forum)) {
            p.parentSubject = KoiSafe(p.parentSubject);
            p.parentAuthor = KoiSafe(p.parentAuthor);
        }
    }

    // With EmptyText the list of paragraphs stays empty, which the page functions and records
    // treat as no text. Otherwise there is at least one paragraph with at least one line, so the
    // random indexes below are always valid.
    if (!(h.oddities & EmptyText)) {
        Rng rng(seed_, forum, n, BodyStream);
        // The weights give one to four paragraphs, and below one to three lines each: 45% of the
        // texts have a single paragraph before any quote is added.
        const int paragraphs = 1 + rng.weighted(std::array<int, 4>{45, 30, 15, 10});
        for (int i = 0; i < paragraphs; ++i) {
            QStringList lines;
            const int count = 1 + rng.weighted(std::array<int, 3>{50, 30, 20});
            for (int l = 0; l < count; ++l)
                lines.append(Sentence(rng));
            p.paragraphs.append(lines);
        }
        // Replies now and then quote their parent; some texts carry the characters
        // that a page writes as entities.
        if (p.parent != 0 && rng.chance(0.2))
            p.paragraphs.prepend({QStringLiteral("> ") + Words(rng, int(rng.between(3, 9)))});
        // The paragraph is picked after the quote has been put in front, so the fragment may land
        // in the quoted line.
        if (h.oddities & EntityText) {
            QStringList& lines = p.paragraphs[qsizetype(rng.below(quint64(p.paragraphs.size())))];
            QString& line = lines[qsizetype(rng.below(quint64(lines.size())))];
            line += QLatin1Char(' ') +
                    QString::fromUtf8(EntityFragments[rng.below(std::size(EntityFragments))]);
        }
        // The flag is set again from the finished text, since a quote's "> " also needs escaping
        // even when head() did not choose EntityText.
        for (const QStringList& lines : p.paragraphs) {
            for (const QString& line : lines) {
                if (line.contains(QLatin1Char('&')) || line.contains(QLatin1Char('<')) ||
                    line.contains(QLatin1Char('>')) || line.contains(QLatin1Char('"')))
                    p.oddities |= EntityText;
            }
        }
        // Comes last so that it covers the sentences, the quote and the fragment alike. One letter
        // replaces one letter, so the flag set above still holds.
        if (IsKoiForum(forum)) {
            for (QStringList& lines : p.paragraphs) {
                for (QString& line : lines)
                    line = KoiSafe(line);
            }
        }
    }
    return p;
}

// The draw for a number does not depend on share: raising the share keeps the missing numbers
// missing and adds others. The kind comes from a second stream and stays the same as well.
Missing ForumGenerator::seededMissing(Forum forum, qint32 n, double share) const {
    Rng rng(seed_, forum, n, MissingStream);
    return rng.chance(share) ? seededKind(forum, n) : Missing::No;
}

// Can be asked for any number, whether or not seededMissing() picks it. Vantoria answers 70% of
// them with a 404, the other forums half.
Missing ForumGenerator::seededKind(Forum forum, qint32 n) const {
    Rng rng(seed_, forum, n, MissingKindStream);
    return rng.chance(forum == Forum::Vtr ? 0.7 : 0.5) ? Missing::NotFound404
                                                       : Missing::NotAvailable;
}

// Finds replies by asking each later number for its parent. No reply is further away than
// MaxReplyDistance, so the scan can stop there, or at last. The result is in ascending order, and
// numbers that seededMissing() would drop are still included. 64-bit arithmetic keeps the sum from
// overflowing near the top of qint32.
QList<qint32> ForumGenerator::repliesTo(Forum forum, qint32 n, qint32 last) const {
    QList<qint32> replies;
    const qint64 end = std::min<qint64>(last, qint64(n) + MaxReplyDistance);
    for (qint64 c = qint64(n) + 1; c <= end; ++c) {
        if (head(forum, qint32(c)).parent == n)
            replies.append(qint32(c));
    }
    return replies;
}

// ---------------------------------------------------------------------------------
// What the importers store

namespace {

// The configured forums' importers keep what the author wrote, entities decoded;
// empty fields are written as empty texts and an empty text as one space.
MessageRecord ConfiguredRecord(const Posting& p, int currentYear) {
    MessageRecord r;
    r.number = p.number;
    r.replyTo = p.parent;
    r.subject = p.subject;
    // The page has "&nbsp;" in place of the first space, and the record expects that place to
    // vanish, so "цена нефти" is stored as "ценанефти".
    if (p.oddities & NbspSubject)
        r.subject.remove(r.subject.indexOf(QLatin1Char(' ')), 1);
    r.author = p.author.isNull() ? QStringLiteral("") : p.author;
    r.authorMail = p.mail.isNull() ? QStringLiteral("") : p.mail;
    QList<QStringList> paragraphs = p.paragraphs;
    // Both forums show the same smiley markup, but the stored form differs: plimek gets a typed
    // smiley behind a space, zavlin just the letter inside the font tag. The first paragraph
    // exists because head() gives no smiley to an empty text.
    if (p.oddities & Smiley)
        paragraphs[0].last() +=
            p.forum == Forum::Plimek ? QStringLiteral(" :-)") : QStringLiteral("J");
    r.text = JoinText(paragraphs, CrLf, CrLf + CrLf, [](const QString& s) { return s; });
    if (r.text.isEmpty())
        r.text = QStringLiteral(" ");
    // Stays the zero date when the date cannot be read; the other fields are filled in all the
    // same.
    r.date = ZeroArchiveDate;
    if (ConfiguredImportSucceeds(p)) {
        // bekt's pages show weekday, month and day but no year, so the year is worked out from the
        // weekday. The expression turns Qt's Monday = 1 to Sunday = 7 into Sunday = 1 to Saturday
        // = 7.
        const QDate d = p.posted.date();
        r.date =
            ArchiveDay(p.forum == Forum::Bekt
                           ? BektYearDate(d.month(), d.day(), d.dayOfWeek() % 7 + 1, currentYear)
                           : d);
    }
    return r;
}

} // namespace

bool ConfiguredImportSucceeds(const Posting& p) {
    // Only the date can make one of these imports fail; a missing name, address or text does not.
    return !(p.oddities & (NoDate | UnreadableDate));
}

QDate BektYearDate(int month, int day, int weekday, int currentYear) {
    // Takes the latest year, from currentYear backwards, in which the date falls on that weekday;
    // Gregorian weekdays repeat after 400 years, so a longer search would find nothing new. Friday
    // 22 February 2002, read in 2003, gives 2002, but read in 2008 it gives 2008, when that day
    // was a Friday too.
    for (int y = currentYear; y > currentYear - 400; --y) {
        // Counting on from the first of the month keeps the date valid where the day does not
        // exist: 29 February in a common year becomes 1 March.
        const QDate d = QDate(y, month, 1).addDays(day - 1);
        if (d.dayOfWeek() % 7 + 1 == weekday)
            return d;
    }
    return {};
}

// The record to compare with what an importer has stored for the posting. currentYear matters for
// bekt only. The field lengths below are applied to the text as the importer holds it at that
// moment, so the order of cutting and decoding must not be changed.
MessageRecord StoredRecord(const Posting& p, int currentYear) {
    if (IsConfiguredForum(p.forum))
        return ConfiguredRecord(p, currentYear);
    MessageRecord r;
    r.number = p.number;
    r.replyTo = p.parent;
    // A date without year and time counts as no date for either older importer.
    const bool dated = !(p.oddities & (NoDate | TwoWordDate));
    if (p.forum == Forum::Vtr) {
        // The title after "&quot;" is turned back, cut to 255, then decoded.
        QString t = Escaped(p.subject).replace(QLatin1String("&quot;"), QLatin1String("\""));
        // The cut counts entities as they are written, so an ampersand takes up five characters of
        // the 255.
        t.truncate(255);
        // The ampersand is decoded last. Otherwise an author's literal "&lt;" would be decoded
        // twice and end up as "<".
        t.replace(QLatin1String("&gt;"), QLatin1String(">"));
        t.replace(QLatin1String("&lt;"), QLatin1String("<"));
        t.replace(QLatin1String("&amp;"), QLatin1String("&"));
        r.subject = t.isEmpty() ? EmptySubjectText : t;
        r.date = dated ? ArchiveDay(p.posted.date()) : ZeroArchiveDate;
        // A missing name or address leaves the field unset here, while ConfiguredRecord writes an
        // empty text.
        if (!p.author.isEmpty())
            r.author = p.author.left(70);
        if (!p.mail.isEmpty())
            r.authorMail = p.mail.left(50);
        r.text = JoinText(p.paragraphs, CrLf, CrLf + CrLf, VtrKeptText);
    } else {
        // Cut after the angle brackets have become entities, so each of them uses four of the 60
        // characters and an entity may be cut in two.
        const QString t = KmbKept(p.subject).left(60);
        r.subject = t.isEmpty() ? EmptySubjectText : t;
        // Without a readable date the field stays as MessageRecord sets it up; Vantoria's records
        // get the zero date instead.
        if (dated)
            r.date = ArchiveDay(p.posted.date());
        if (!p.author.isEmpty())
            r.author = p.author.left(50);
        if (!p.mail.isEmpty())
            r.authorMail = p.mail.left(49);
        r.text = JoinText(p.paragraphs, CrLf, CrLf + CrLf, KmbKept);
        r.picture = p.picture.isNull() ? QStringLiteral("") : p.picture;
    }
    // An empty text is stored as one line break by the older importers, where the configured ones
    // store a space.
    if (r.text.isEmpty())
        r.text = CrLf;
    return r;
}

int KmbFailingStage(const Posting& p) {
    // The && binds tighter than the conditional operator, so the whole condition chooses between
    // 15 and 0. Other forums give 0 whatever their date looks like.
    return p.forum == Forum::Kmb && (p.oddities & (NoDate | TwoWordDate)) ? 15 : 0;
}

// ---------------------------------------------------------------------------------
// Vantoria pages: a message page with its reply form; lines end in LF.

QByteArray VtrMessagePage(const Posting& p, const QList<Summary>& replies) {
    // Escaped once and used in the title, the heading and the reply form, so all of them agree. An
    // empty subject leaves those places empty; the replacement text exists only in the record.
    const QString subject = Escaped(p.subject);
    const QString dateText = VtrDate(p.posted, !(p.oddities & TwoWordDate));
    QString s;
    s.reserve(4096);
    s += QStringLiteral("<html>\n<head>\n<title>") + subject +
         QStringLiteral("</title>\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
                        "charset=windows-1251\">\n</head>\n<body bgcolor=\"#FFFFFF\" "
                        "text=\"#000000\">\n<center><h1>") +
         subject + QStringLiteral("</h1></center>\n<hr>\n<p>Автор: ");
    if (!p.author.isEmpty())
        s += QStringLiteral("<b>") + Escaped(p.author) + QStringLiteral("</b> ");
    if (!p.mail.isEmpty())
        s += QStringLiteral("(<a href=\"mailto:") + Escaped(p.mail) + QStringLiteral("\">") +
             Escaped(p.mail) + QStringLiteral("</a>)");
    s += QStringLiteral("<br>\n");
    if (!(p.oddities & NoDate))
        s += QStringLiteral("Дата: ") + dateText + QStringLiteral("<br>\n");
    if (p.parent != 0)
        s += QStringLiteral("<p>в ответ на: <a href=\"") + QString::number(p.parent) +
             QStringLiteral(".html\">") + Escaped(p.parentSubject) + QStringLiteral("</a> (") +
             Escaped(p.parentAuthor) + QStringLiteral(")\n");
    // The text stands between a paragraph tag and the next rule. The breaks are passed unescaped,
    // and Escaped is applied line by line.
    s += QStringLiteral("<p>\n") +
         JoinText(p.paragraphs, QStringLiteral("<br>\n"), QStringLiteral("\n<p>\n"), Escaped) +
         QStringLiteral("\n<hr>\n");
    if (!replies.isEmpty()) {
        s += QStringLiteral("<a name=\"followups\">Ответы:</a>\n<ul>\n");
        for (const Summary& r : replies)
            s += QStringLiteral("<li><a href=\"") + QString::number(r.number) +
                 QStringLiteral(".html\">") + Escaped(r.subject) + QStringLiteral("</a> - <b>") +
                 Escaped(r.author) + QStringLiteral("</b> <i>") + VtrDate(r.posted, true) +
                 QStringLiteral("</i>\n");
        s += QStringLiteral("</ul>\n<hr>\n");
    }
    s += QStringLiteral("<form method=POST action=\"post.cgi\">\n"
                        "<input type=hidden name=\"followup\" value=\"") +
         QString::number(p.number) + QStringLiteral("\">\n");
    // The hidden fields follow the oddity flags, not the values: an author who has no address
    // still gets the field with an empty value, while NoMail removes the field itself.
    if (!(p.oddities & NoAuthor))
        s += QStringLiteral("<input type=hidden name=\"origname\" value=\"") + Escaped(p.author) +
             QStringLiteral("\">\n");
    if (!(p.oddities & NoMail))
        s += QStringLiteral("<input type=hidden name=\"origemail\" value=\"") + Escaped(p.mail) +
             QStringLiteral("\">\n");
    s += QStringLiteral("<input type=hidden name=\"origsubject\" value=\"") + subject +
         QStringLiteral("\">\n");
    if (!(p.oddities & NoDate))
        s += QStringLiteral("<input type=hidden name=\"origdate\" value=\"") + dateText +
             QStringLiteral("\">\n");
    s += QStringLiteral("Имя: <input type=text name=\"name\" size=30><br>\n"
                        "E-Mail: <input type=text name=\"email\" size=30><br>\n"
                        "Тема: <input type=text name=\"subject\" value=\"Re: ") +
         subject +
         QStringLiteral("\" size=50><br>\nТекст:<br>\n<textarea name=\"body\" WRAP=PHYSICAL "
                        "COLS=55 ROWS=6>\n");
    // The reply form quotes the text, each line behind ": ".
    bool first = true;
    // Paragraphs {a, b} and {c} give ": a", ": b", a bare ": " and ": c" on four lines. The
    // paragraph break writes the bare mark, and the line after it adds its own line feed since
    // first is already false.
    for (qsizetype i = 0; i < p.paragraphs.size(); ++i) {
        if (i > 0)
            s += QStringLiteral("\n: ");
        for (const QString& line : p.paragraphs[i]) {
            if (!first)
                s += QLatin1Char('\n');
            first = false;
            s += QStringLiteral(": ") + Escaped(line);
        }
    }
    s += QStringLiteral("</textarea>\n<br><input type=submit value=\"Отправить\">\n</form>\n"
                        "<hr>\n<a href=\"../index.html\">Оглавление</a>\n</body>\n</html>\n");
    // The page is built in Unicode and encoded in one go at the end, in the code page that its
    // head declares.
    return ToCp1251(s);
}

QByteArray VtrNotAvailablePage() {
    return ToCp1251(QStringLiteral(
        "<HTML><HEAD><TITLE>WebBoard: Not available</TITLE></HEAD>\n<BODY>\n"
        "<H2>Сообщение недоступно</H2>\n<P>Сообщение удалено или ещё не написано.</P>\n"
        "</BODY></HTML>\n"));
}

// ---------------------------------------------------------------------------------
// Analysts' forum pages; lines end in CR LF.

namespace {

QString KmbHead(const QString& title) {
    // The title is inserted as it is; callers must pass it escaped.
    return QStringLiteral("<html>\r\n<head>\r\n<title>") + title +
           QStringLiteral("</title>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
                          "charset=windows-1251\">\r\n</head>\r\n<body bgcolor=\"#FFFFFF\" "
                          "link=\"#000080\" vlink=\"#800080\">\r\n");
}

QString KmbLink(qint32 n, bool escapedAmpersands) {
    // An ampersand in a link may be written plainly or as an entity. For number 15 the plain form
    // is "/default.asp?action=view&id=15&returnpage=0".
    const QString amp = escapedAmpersands ? QStringLiteral("&amp;") : QStringLiteral("&");
    return QStringLiteral("/default.asp?action=view") + amp + QStringLiteral("id=") +
           QString::number(n) + amp + QStringLiteral("returnpage=0");
}

// The end of a message page: the text is followed by the buttons, then by the
// follow-ups or by the end of the message's block.
QString KmbTail(qint32 n, const QList<Summary>& replies) {
    QString s = QStringLiteral("<BR><CENTER><a href=\"/default.asp?action=reply&id=") +
                QString::number(n) +
                QStringLiteral("&returnpage=0\">Ответить</a> | <a href=\"/default.asp?action="
                               "new&returnpage=0\">Новая тема</a> | <a href=\"/\">Форум</a>"
                               "</CENTER>\r\n");
    // The closing blockquote tag is written only when there are no replies. A message text
    // therefore has two possible surroundings at its end, and both must be kept.
    if (!replies.isEmpty()) {
        s += QStringLiteral("<br><a name='followups'>Ответы:</a>\r\n<ul>\r\n");
        for (const Summary& r : replies)
            s += QStringLiteral("<li><a href=\"") + KmbLink(r.number, false) +
                 QStringLiteral("\">") + Escaped(r.subject) + QStringLiteral("</a> - <b>") +
                 Escaped(r.author) + QStringLiteral("</b> <font size=-2>(") +
                 KmbDate(r.posted, true) + QStringLiteral(")</font></li>\r\n");
        s += QStringLiteral("</ul>\r\n<hr size='2' noshade>\r\n");
    } else {
        s += QStringLiteral("\t</blockquote>\r\n<hr size='2' noshade>\r\n");
    }
    s += QStringLiteral("<p align=\"center\"><font size=-2>Форум аналитиков</font></p>\r\n"
                        "</body>\r\n</html>\r\n");
    return s;
}

} // namespace

QByteArray KmbMessagePage(const Posting& p, const QList<Summary>& replies) {
    const QString subject = Escaped(p.subject);
    QString s;
    s.reserve(4096);
    s += KmbHead(subject + KmbTitleTail);
    s += QStringLiteral("<table width=\"100%\" border=\"0\" cellspacing=\"0\" cellpadding=\"3\">"
                        "\r\n<tr><td bgcolor=\"#D8E0F0\"><font size=+1><b>") +
         subject +
         QStringLiteral("</b></font></td></tr>\r\n</table>\r\n<blockquote>\r\n"
                        "<table border=\"0\" cellspacing=\"0\" cellpadding=\"2\"><tr>\r\n");
    // The label is followed by a hard space and the image if there is a picture, and stands alone
    // in its cell otherwise.
    if (!p.picture.isEmpty())
        s += QStringLiteral("<td valign=\"middle\">Автор:&nbsp;<img src=\"/images/") + p.picture +
             QStringLiteral(".gif\" width=\"40\" height=\"40\" border=\"0\"></td>\r\n");
    else
        s += QStringLiteral("<td valign=\"middle\">Автор:</td>\r\n");
    if (!p.author.isEmpty())
        s += QStringLiteral("<td align=\"middle\">&nbsp;<b>") + Escaped(p.author) +
             QStringLiteral("</b></td>\r\n");
    // The subject appears inside the mail link as well, in front of the visible address, so the
    // address is written twice and only the first has a query behind it.
    if (!p.mail.isEmpty())
        s += QStringLiteral("<td>&nbsp;(<a href=\"mailto:") + Escaped(p.mail) +
             QStringLiteral("?subject=Re: ") + subject + QStringLiteral("\">") + Escaped(p.mail) +
             QStringLiteral("</a>)</td>\r\n");
    s += QStringLiteral("</tr></table>\r\n");
    if (!(p.oddities & NoDate))
        s += QStringLiteral("<font size=-1>[") + KmbDate(p.posted, !(p.oddities & TwoWordDate)) +
             QStringLiteral("]</font><br>\r\n");
    // EscapedReplyLink changes only how the ampersands of this link are written; the target is the
    // same, and the links to the replies stay plain.
    if (p.parent != 0)
        s += QStringLiteral("В ответ на: <a href=\"") +
             KmbLink(p.parent, p.oddities & EscapedReplyLink) + QStringLiteral("\">") +
             Escaped(p.parentSubject) + QStringLiteral("</a> (") + Escaped(p.parentAuthor) +
             QStringLiteral(")\r\n");
    // Unlike Vantoria's pages, the breaks have no line ends around them, so the whole text runs on
    // in one source line.
    s += QStringLiteral("</blockquote>\r\n\t\t<p>\r\n") +
         JoinText(p.paragraphs, QStringLiteral("<br>"), QStringLiteral("<p>"), Escaped) +
         KmbTail(p.number, replies);
    return ToCp1251(s);
}

QByteArray KmbEmptyMessagePage(qint32 n) {
    // With no subject the title begins at the hyphen. The page keeps the frame of a message with
    // an empty name and no text, and KmbTail gets no replies, so it closes the block.
    QString s = KmbHead(KmbTitleTail.mid(1));
    s += QStringLiteral("<blockquote>\r\n<table border=\"0\" cellspacing=\"0\" cellpadding=\"2\">"
                        "<tr>\r\n<td valign=\"middle\">Автор:</td>\r\n<td align=\"middle\">"
                        "&nbsp;<b></b></td>\r\n</tr></table>\r\n<font size=-1>[30/12/1899 ]"
                        "</font><br>\r\n</blockquote>\r\n\t\t<p>\r\n") +
         KmbTail(n, {});
    return ToCp1251(s);
}

// Lists the messages in the order given. With oddSpellings the first link is written wholly in
// capitals and the second has spaces around its number; the rest keep the usual form, so a shorter
// list simply has fewer odd links.
QByteArray KmbFrontPage(const QList<Summary>& recent, bool oddSpellings) {
    QString s = KmbHead(QStringLiteral("Форум аналитиков"));
    s += QStringLiteral("<h2>Форум аналитиков</h2>\r\n<a href=\"/default.asp?action=new&"
                        "returnpage=0\">Новая тема</a> | <a href=\"/default.asp?action=search\">"
                        "Поиск</a>\r\n<hr>\r\n<ul>\r\n");
    for (qsizetype i = 0; i < recent.size(); ++i) {
        const Summary& r = recent[i];
        QString link = KmbLink(r.number, false);
        if (oddSpellings && i == 0)
            link = link.toUpper();
        else if (oddSpellings && i == 1)
            link = QStringLiteral("/default.asp?action=view&id= ") + QString::number(r.number) +
                   QStringLiteral(" &returnpage=0");
        s += QStringLiteral("<li><a href=\"") + link + QStringLiteral("\">") + Escaped(r.subject) +
             QStringLiteral("</a> - <b>") + Escaped(r.author) +
             QStringLiteral("</b> <font size=-1>[") + KmbDate(r.posted, true) +
             QStringLiteral("]</font></li>\r\n");
    }
    s += QStringLiteral("</ul>\r\n<hr>\r\n<a href=\"/default.asp?page=2\">Дальше</a>\r\n"
                        "</body>\r\n</html>\r\n");
    return ToCp1251(s);
}

// ---------------------------------------------------------------------------------
// Forums and code pages

QString ForumKey(Forum forum) {
    switch (forum) {
    case Forum::Vtr:
        return QStringLiteral("vtr");
    case Forum::Kmb:
        return QStringLiteral("kmb-an");
    case Forum::Bekt:
        return QStringLiteral("bekt");
    case Forum::Plimek:
        return QStringLiteral("plimek");
    case Forum::Zavlin:
        return QStringLiteral("zavlin");
    case Forum::LunBekt:
        return QStringLiteral("lun_bekt");
    }
    return {};
}

// Accepts the short "kmb" besides the key that ForumKey() returns for that forum. Comparison is
// case-sensitive, and forum is left untouched when nothing fits. The loop needs the enum values to
// run from 0 to ForumCount - 1 without gaps.
bool ForumFromKey(const QString& key, Forum& forum) {
    if (key == QLatin1String("kmb")) {
        forum = Forum::Kmb;
        return true;
    }
    for (int i = 0; i < ForumCount; ++i) {
        if (key == ForumKey(Forum(i))) {
            forum = Forum(i);
            return true;
        }
    }
    return false;
}

bool IsConfiguredForum(Forum forum) {
    // Defined by exclusion: a forum added to the enum counts as configured unless it is named
    // here.
    return forum != Forum::Vtr && forum != Forum::Kmb;
}

bool IsKoiForum(Forum forum) {
    return forum == Forum::Bekt || forum == Forum::LunBekt;
}

namespace {

// The 64 letters in the order of their KOI8-R codes C0 to FF.
const QString& KoiLetters() {
    // The position in the string is the code minus 0xC0, so "ю" is C0 and "а" is C1. Both
    // conversions below depend on this order and on the length of exactly 64.
    static const QString letters =
        QStringLiteral("юабцдефгхийклмнопярстужвьызшэщчъЮАБЦДЕФГХИЙКЛМНОПЯРСТУЖВЬЫЗШЭЩЧЪ");
    return letters;
}

} // namespace

// Encodes ASCII, the 64 letters and both forms of "ё"; anything else becomes a question mark.
// Characters outside that set have to be turned into entities before they get here, as EscapedKoi
// does with guillemets.
QByteArray ToKoi8r(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() < 0x80) {
            out += char(c.unicode());
        } else if (c == QChar(u'ё')) {
            out += char(0xA3);
        } else if (c == QChar(u'Ё')) {
            out += char(0xB3);
        } else {
            const qsizetype i = KoiLetters().indexOf(c);
            out += i < 0 ? '?' : char(0xC0 + i);
        }
    }
    return out;
}

// The reverse of ToKoi8r for every byte it can write. Other bytes from 0x80 to 0xBF become the
// replacement character, so the result has as many characters as there were bytes.
QString FromKoi8r(const QByteArray& bytes) {
    QString out;
    out.reserve(bytes.size());
    for (const char b : bytes) {
        // char may be signed; without the cast, codes from 0x80 up could be negative and pass for
        // ASCII.
        const uchar u = uchar(b);
        if (u < 0x80)
            out += QChar(u);
        else if (u >= 0xC0)
            out += KoiLetters()[u - 0xC0];
        else if (u == 0xA3)
            out += QChar(u'ё');
        else if (u == 0xB3)
            out += QChar(u'Ё');
        else
            out += QChar(0xFFFD);
    }
    return out;
}

// ---------------------------------------------------------------------------------
// The configured forums' pages; lines end in CR LF.

namespace {

// KOI8-R has no guillemets: the KOI8-R forums write them as entities.
QString EscapedKoi(const QString& s) {
    // The guillemets are replaced after the escaping, so that the ampersands of their numeric
    // entities are not escaped in turn.
    QString r = Escaped(s);
    r.replace(QChar(u'«'), QLatin1String("&#171;"));
    r.replace(QChar(u'»'), QLatin1String("&#187;"));
    return r;
}

// The text's lines escaped, the smiley after the first paragraph, joined.
QString PageText(const Posting& p, QString (*escape)(const QString&), const QString& lineBreak,
                 const QString& paragraphBreak, const QString& smiley = {}) {
    // Works on a copy, so the posting keeps its plain text for the other parts of the page.
    QList<QStringList> paragraphs = p.paragraphs;
    for (QStringList& lines : paragraphs) {
        for (QString& line : lines)
            line = escape(line);
    }
    // Added after the escaping because the smiley is markup. It goes behind the last line of the
    // first paragraph, the place where ConfiguredRecord expects it.
    if ((p.oddities & Smiley) && !paragraphs.isEmpty())
        paragraphs[0].last() += smiley;
    return JoinText(paragraphs, lineBreak, paragraphBreak, [](const QString& s) { return s; });
}

constexpr const char* EnglishDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
// bekt shows the first three letters, lun_bekt the full name. Fixed tables keep the names English
// whatever the locale of the machine.
constexpr const char* EnglishMonths[] = {"January",   "February", "March",    "April",
                                         "May",       "June",     "July",     "August",
                                         "September", "October",  "November", "December"};

// "Sun, Mar 11 10:30": bekt shows no year; without the comma for an unreadable date.
QString BektDate(const QDateTime& t, bool comma) {
    const QDate d = t.date();
    return QLatin1String(EnglishDays[d.dayOfWeek() - 1]) + QLatin1String(comma ? ", " : " ") +
           QLatin1String(EnglishMonths[d.month() - 1]).left(3) + QLatin1Char(' ') +
           QString::number(d.day()) + QLatin1Char(' ') + t.time().toString(QStringLiteral("HH:mm"));
}

// Only names the character set; the caller must encode the finished page to match. The title has
// to be escaped already.
QString ConfiguredHead(const QString& title, const char* charset) {
    return QStringLiteral("<html>\r\n<head>\r\n<title>") + title +
           QStringLiteral("</title>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
                          "charset=") +
           QLatin1String(charset) +
           QStringLiteral("\">\r\n</head>\r\n<body bgcolor=\"#FFFFFF\">\r\n");
}

} // namespace

// bekt: the message block names the author's address first and the parent last; its
// head ends in "from: " and an empty line, then the text. The reply form carries the
// name and the date as "previousname" and "previousdate".
QByteArray BektMessagePage(const Posting& p, const QList<Summary>& replies) {
    const QString subject = EscapedKoi(p.subject);
    // Only the title gets the hard space; the heading and the form keep the plain one. Entities
    // contain no spaces, so the first space of the escaped subject is the one ConfiguredRecord
    // removes.
    QString title = subject;
    if (p.oddities & NbspSubject)
        title.replace(title.indexOf(QLatin1Char(' ')), 1, QStringLiteral("&nbsp;"));
    // One string for the head, the hidden field and the quotation line, so an unreadable date is
    // unreadable in all three places.
    const QString date = BektDate(p.posted, !(p.oddities & UnreadableDate));
    const bool dated = !(p.oddities & NoDate);
    QString s = ConfiguredHead(title, "koi8-r");
    s += QStringLiteral("<h1 align=center>") + subject +
         QStringLiteral("</h1>\r\n<hr>\r\n<DIV class=message>Posted by ");
    // With an address the name is a link, without one it is bold. Names go in unescaped: the pool
    // builds them from letters and digits only.
    if (!p.mail.isEmpty())
        s += QStringLiteral("<A href=\"mailto:") + p.mail + QStringLiteral("\">") + p.author +
             QStringLiteral("</A>");
    else
        s += QStringLiteral("<B>") + p.author + QStringLiteral("</B>");
    if (dated)
        s += QStringLiteral(" on ") + date;
    s += QStringLiteral("<BR>\r\n");
    if (p.parent != 0)
        s += QStringLiteral("In reply to: <A href=\"/bekt/read?msg=") + QString::number(p.parent) +
             QStringLiteral("\">") + EscapedKoi(p.parentSubject) +
             QStringLiteral("</A> posted by ") + p.parentAuthor + QStringLiteral("<BR>\r\n");
    s += QStringLiteral("Message from: \r\n\r\n");
    if (!p.paragraphs.isEmpty())
        s += QStringLiteral("<P>") +
             PageText(p, EscapedKoi, QStringLiteral("<BR>"), QStringLiteral("</P><P>")) +
             QStringLiteral("</P>");
    s += QStringLiteral("</DIV>\r\n<hr>\r\n");
    if (!replies.isEmpty()) {
        s += QStringLiteral("<UL>\r\n");
        for (const Summary& r : replies)
            s += QStringLiteral("<LI><A href=\"") + QString::number(r.number) +
                 QStringLiteral(".html\">") + EscapedKoi(r.subject) + QStringLiteral("</A> - <B>") +
                 r.author + QStringLiteral("</B> ") + BektDate(r.posted, true) +
                 QStringLiteral("\r\n");
        s += QStringLiteral("</UL>\r\n<hr>\r\n");
    }
    s += QStringLiteral("<FORM method=POST action=\"/bekt/post\">\r\n"
                        "<INPUT type=hidden name=\"followup\" value=\"") +
         QString::number(p.number) + QStringLiteral("\">\r\n");
    if (!(p.oddities & NoAuthor))
        s += QStringLiteral("<INPUT type=hidden name=\"previousname\" value=\"") + p.author +
             QStringLiteral("\">\r\n");
    s += QStringLiteral("<INPUT type=hidden name=\"previoussubject\" value=\"") + subject +
         QStringLiteral("\">\r\n");
    if (dated)
        s += QStringLiteral("<INPUT type=hidden name=\"previousdate\" value=\"") + date +
             QStringLiteral("\">\r\n");
    // The quotation opens with the name, " on " and the date. An undated message keeps the " on "
    // with nothing before the colon.
    s += QStringLiteral("Имя: <INPUT type=text name=\"name\" size=30><BR>\r\n"
                        "Тема: <INPUT type=text name=\"subject\" value=\"Re: ") +
         subject +
         QStringLiteral("\" size=50><BR>\r\n<TEXTAREA name=\"body\" COLS=55 ROWS=6>\r\n") +
         p.author + QStringLiteral(" on ") + (dated ? date : QString()) + QStringLiteral(":\r\n");
    // Every line is quoted in turn with no blank line between paragraphs, unlike Vantoria's form,
    // so paragraph borders cannot be told from this copy of the text.
    for (const QStringList& lines : p.paragraphs) {
        for (const QString& line : lines)
            s += QStringLiteral(": ") + EscapedKoi(line) + QStringLiteral("\r\n");
    }
    s += QStringLiteral("</TEXTAREA><BR>\r\n<INPUT type=submit value=\"Отправить\">\r\n</FORM>\r\n"
                        "</body>\r\n</html>\r\n");
    return ToKoi8r(s);
}

// What bekt shows for a number without a message: its page template, unfilled.
QByteArray BektTemplatePage() {
    return ToKoi8r(
        ConfiguredHead(QStringLiteral("*previoussubject*"), "koi8-r") +
        QStringLiteral("<h1 align=center>*previoussubject*</h1>\r\n<hr>\r\n"
                       "<DIV class=message>Posted by *previousname* on *previousdate*<BR>\r\n"
                       "Message from: \r\n\r\n*previousbody*</DIV>\r\n<hr>\r\n"
                       "<FORM method=POST action=\"/bekt/post\">\r\n"
                       "<INPUT type=hidden name=\"previousname\" value=\"*previousname*\">\r\n"
                       "<INPUT type=hidden name=\"previousdate\" value=\"*previousdate*\">\r\n"
                       "<TEXTAREA name=\"body\" COLS=55 ROWS=6>\r\n"
                       "*previousname* on *previousdate*:\r\n</TEXTAREA>\r\n</FORM>\r\n"
                       "</body>\r\n</html>\r\n"));
}

namespace {

// plimek and zavlin share the head of a page: the author in the first bold text
// (linked to the address), the date in the first italic text, the parent in a
// left-aligned block.
QString PlimekHead(const Posting& p, const char* key) {
    // The key is used only in the path of the link to the parent. Bold or italic text added in
    // front of the author or the date would take their place as the first on the page.
    QString s = ConfiguredHead(Escaped(p.subject), "windows-1251");
    s += QStringLiteral("<table width=\"100%\"><tr><td>Автор: <b>");
    if (!p.mail.isEmpty())
        s += QStringLiteral("<a href=\"mailto:") + p.mail + QStringLiteral("\">") + p.author +
             QStringLiteral("</a>");
    else
        s += p.author;
    s += QStringLiteral("</b></td></tr>\r\n");
    // An unreadable date differs from a good one only by hyphens instead of slashes; the time in
    // front of it is the same.
    if (!(p.oddities & NoDate))
        s += QStringLiteral("<tr><td><i>Отправлено в ") +
             p.posted.toString(QStringLiteral("HH:mm")) + QStringLiteral(", ") +
             p.posted.toString((p.oddities & UnreadableDate) ? QStringLiteral("dd-MM-yyyy")
                                                             : QStringLiteral("dd/MM/yyyy")) +
             QStringLiteral("</i></td></tr>\r\n");
    s += QStringLiteral("</table>\r\n");
    if (p.parent != 0)
        s += QStringLiteral("<div align=left>Re: <a href=\"/") + QLatin1String(key) +
             QStringLiteral("/msg/") + QString::number(p.parent) + QStringLiteral(".shtml\">") +
             Escaped(p.parentSubject) + QStringLiteral("</a></div>\r\n");
    s += QStringLiteral("<h3>") + Escaped(p.subject) + QStringLiteral("</h3>\r\n");
    return s;
}

QString PlimekReplies(const QList<Summary>& replies, const char* key) {
    // Without replies there is no list at all, rather than an empty one.
    if (replies.isEmpty())
        return {};
    QString s = QStringLiteral("<ul>\r\n");
    for (const Summary& r : replies)
        s += QStringLiteral("<li><a href=\"/") + QLatin1String(key) + QStringLiteral("/msg/") +
             QString::number(r.number) + QStringLiteral(".shtml\">") + Escaped(r.subject) +
             QStringLiteral("</a> - ") + r.author + QStringLiteral(" (") +
             r.posted.toString(QStringLiteral("dd/MM/yyyy")) + QStringLiteral(")</li>\r\n");
    return s + QStringLiteral("</ul>\r\n");
}

// In the Wingdings font the letter J is drawn as a smiling face; once the tags are removed only
// the letter is left.
const QString WingdingsSmiley = QStringLiteral("<font face=\"Wingdings\">J</font>");

} // namespace

// plimek: the text between "<dd>" and "<hr>" of the message block; lines end in
// "<br>" and a line break, paragraphs begin with "<P>".
QByteArray PlimekMessagePage(const Posting& p, const QList<Summary>& replies) {
    // An empty text leaves "<dd>" directly in front of "<hr>". The reply link and the list of
    // replies come after that rule and so stay out of the text.
    QString s = PlimekHead(p, "plimek");
    s += QStringLiteral("<DIV class=divMessage><dd>") +
         PageText(p, Escaped, QStringLiteral("<br>\r\n"), QStringLiteral("\r\n<P>"),
                  WingdingsSmiley) +
         QStringLiteral("<hr>\r\n<a href=\"/plimek/post?reply=") + QString::number(p.number) +
         QStringLiteral("\">Ответить</a></div>\r\n") + PlimekReplies(replies, "plimek") +
         QStringLiteral("</body>\r\n</html>\r\n");
    return ToCp1251(s);
}

// zavlin: the text from the page's first "<DD>" to the end of its block, which ends in
// the heading of the replies.
QByteArray ZavlinMessagePage(const Posting& p, const QList<Summary>& replies) {
    // The heading of the replies is written inside the block even when there are none, so the end
    // of the text can always be found.
    QString s = PlimekHead(p, "zavlin");
    s += QStringLiteral("<div class=message><DD>") +
         PageText(p, Escaped, QStringLiteral("<br>\r\n"), QStringLiteral("\r\n<P>"),
                  WingdingsSmiley) +
         QStringLiteral("\r\n<P>Ответы и комментарии:</div>\r\n") +
         PlimekReplies(replies, "zavlin") + QStringLiteral("</body>\r\n</html>\r\n");
    return ToCp1251(s);
}

// lun_bekt: the author in "<big>", the date between empty lines after it, the subject
// in the first bold text after "Views:" (behind an icon now and then), the parent in
// a bracketed small block, the text in the font of the table after the rule, each line
// indented by eighteen spaces.
QByteArray LunMessagePage(const Posting& p, const QList<Summary>& replies) {
    const QString subject = EscapedKoi(p.subject);
    QString s = ConfiguredHead(subject + QStringLiteral(" - Форум"), "koi8-r");
    s += QStringLiteral("<TABLE width=\"100%\" border=0><TBODY><TR><TD>\r\n<big>") +
         EscapedKoi(p.author) + QStringLiteral("</big>\r\n");
    // Only the date is shown, not the time. A good date reads "March&nbsp;11,&nbsp;2001", with
    // hard spaces; the unreadable one is numeric with dots.
    if (!(p.oddities & NoDate)) {
        const QDate d = p.posted.date();
        s += QStringLiteral("<br><br>") +
             ((p.oddities & UnreadableDate)
                  ? d.toString(QStringLiteral("dd.MM.yyyy"))
                  : QLatin1String(EnglishMonths[d.month() - 1]) + QStringLiteral("&nbsp;") +
                        QString::number(d.day()) + QStringLiteral(",&nbsp;") +
                        QString::number(d.year())) +
             QStringLiteral("<br><br>\r\n");
    }
    // A view count taken from the number, so it varies between pages yet is the same on every
    // call: message 100 gives 700 % 500 + 1 = 201.
    s += QStringLiteral("<BR>Views: ") + QString::number(p.number * 7 % 500 + 1) +
         QStringLiteral("<BR>\r\n");
    if (!p.icon.isEmpty())
        s += QStringLiteral("<IMG border=0 src=\"/lun_bekt/icons/") + p.icon +
             QStringLiteral(".gif\">");
    s += QStringLiteral("<B>\r\n  ") + subject + QStringLiteral("</B>\r\n");
    if (p.parent != 0)
        s += QStringLiteral("[<small>В ответ на: <a href=\"/lun_bekt/read?forum=1;post=") +
             QString::number(p.parent) + QStringLiteral(";\">") + EscapedKoi(p.parentSubject) +
             QStringLiteral("</a> (") + EscapedKoi(p.parentAuthor) +
             QStringLiteral(")</small>]\r\n");
    const QString indent(18, QLatin1Char(' '));
    s += QStringLiteral("</TD></TR></TBODY></TABLE>\r\n<HR SIZE=1 NOSHADE>\r\n"
                        "<TABLE width=\"100%\" border=0><TBODY><TR><TD>"
                        "<FONT face=\"Arial\" size=2>\r\n");
    // The separators put the indent before every line but the first, which gets it here. An empty
    // text leaves the font tag with just its line break.
    if (!p.paragraphs.isEmpty())
        s += indent + PageText(p, EscapedKoi, QStringLiteral("<BR>\r\n") + indent,
                               QStringLiteral("<BR><BR>\r\n") + indent);
    s += QStringLiteral("</FONT></TD></TR></TBODY></TABLE><BR>\r\n");
    if (!replies.isEmpty()) {
        s += QStringLiteral("<UL>\r\n");
        for (const Summary& r : replies)
            s += QStringLiteral("<LI><A href=\"/lun_bekt/msg/") + QString::number(r.number) +
                 QStringLiteral(".html\">") + EscapedKoi(r.subject) + QStringLiteral("</A> (") +
                 EscapedKoi(r.author) + QStringLiteral(")</LI>\r\n");
        s += QStringLiteral("</UL>\r\n");
    }
    s += QStringLiteral("</body>\r\n</html>\r\n");
    return ToKoi8r(s);
}

// nick is the name as lun_bekt shows it, the form that authorMail() looks up. An empty address is
// shown as a remark, without any link.
QByteArray LunAuthorPage(const QString& nick, const QString& mail) {
    QString s = ConfiguredHead(EscapedKoi(nick) + QStringLiteral(" - Форум"), "koi8-r");
    s += QStringLiteral("<big>") + EscapedKoi(nick) + QStringLiteral("</big><BR>\r\n");
    if (mail.isEmpty())
        s += QStringLiteral("E-mail: не указан<BR>\r\n");
    else
        s += QStringLiteral("E-mail: <A href=\"mailto:") + mail + QStringLiteral("\">") + mail +
             QStringLiteral("</A><BR>\r\n");
    s += QStringLiteral("</body>\r\n</html>\r\n");
    return ToKoi8r(s);
}

// ---------------------------------------------------------------------------------
// Pages of every forum

QByteArray NotFoundPage(const QByteArray& path) {
    QByteArray shown = path;
    // The ampersand goes first, so that the entities for the brackets are not escaped again. The
    // path is handled as bytes because it has no known character set.
    shown.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;");
    return "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n<HTML><HEAD>\n"
           "<TITLE>404 Not Found</TITLE>\n</HEAD><BODY>\n<H1>Not Found</H1>\n"
           "The requested URL " +
           shown + " was not found on this server.<P>\n</BODY></HTML>\n";
}

QByteArray NoMarkersPage() {
    // An ordinary page with status text only: it has neither a message block nor an error heading.
    return ToCp1251(QStringLiteral(
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
        "charset=windows-1251\"></head>\n<body><p>Сервер временно перегружен. Попробуйте "
        "зайти позже.</p></body></html>\n"));
}

QByteArray BadGatewayPage(const QByteArray& host) {
    QByteArray shown = host;
    shown.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;");
    return "<html><head><title>502 Bad Gateway</title></head>\n<body><h1>Bad Gateway</h1>\n"
           "<p>The proxy could not reach " +
           shown + ".</p></body></html>\n";
}

namespace {

QByteArray Shown(QByteArray text) {
    // text is a copy of its own, so replacing in place does not touch the caller's bytes. The
    // ampersand again has to come first.
    return text.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;");
}

} // namespace

QByteArray NotFoundCodePage(const QByteArray& path) {
    return "<html><head><title>Error</title></head>\r\n<body>\r\n<h2>Not Found (404)</h2>\r\n"
           "<p>The page " +
           Shown(path) + " does not exist on this server.</p>\r\n</body></html>\r\n";
}

QByteArray ProxyReportPage(const QByteArray& host) {
    return "<HTML><HEAD><TITLE>Proxy Server Report: Default</TITLE></HEAD>\r\n<BODY>\r\n"
           "<H2>Proxy Server Report: Default</H2>\r\n<P>The proxy could not connect to " +
           Shown(host) +
           ". The host is unreachable or refused the connection.</P>\r\n"
           "</BODY></HTML>\r\n";
}

QByteArray CannotFindServerPage() {
    return "<HTML><HEAD><TITLE>Cannot find server</TITLE></HEAD>\r\n<BODY>\r\n"
           "<H2>The page cannot be displayed</H2>\r\n<P>The server could not be found. Check "
           "the address and your connection settings.</P>\r\n</BODY></HTML>\r\n";
}

QByteArray ServerNotFoundPage(const QByteArray& host) {
    // This page has Russian text, so the host is turned into Unicode and the whole page encoded
    // together; an ASCII host name comes through unchanged.
    return ToCp1251(QStringLiteral("<html><head><title>Ошибка</title><meta http-equiv=\"Content-"
                                   "Type\" content=\"text/html; charset=windows-1251\"></head>"
                                   "\r\n<body>\r\n<h2>Сервер не найден</h2>\r\n<p>Сервер ") +
                    QString::fromLatin1(Shown(host)) +
                    QStringLiteral(" не отвечает. Проверьте адрес и настройки "
                                   "соединения.</p>\r\n</body></html>\r\n"));
}

// Repeats the line until the block is long enough, then cuts it to exactly size bytes. A line is
// 57 bytes, so a size of 100 takes two lines, 114 bytes, and cuts 14. Windows-1251 has one byte
// per character, so the cut cannot split a letter, though it may split a tag. A size of 0 gives an
// empty block.
QByteArray FillerBlock(int size) {
    const QByteArray line =
        ToCp1251(QStringLiteral("Рынок растёт, индекс падает, прибыль будет завтра. <br>\r\n"));
    QByteArray block;
    block.reserve(size + line.size());
    while (block.size() < size)
        block += line;
    block.truncate(size);
    return block;
}

} // namespace quellary::forumsim
