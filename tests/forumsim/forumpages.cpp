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
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

enum Stream : quint64 {
    HeadStream = 1,
    SubjectStream,
    LongSubjectStream,
    BodyStream,
    MissingStream,
    MissingKindStream,
    DateStream,
    PoolStream
};

class Rng {
public:
    Rng(quint64 seed, Forum forum, qint64 n, Stream stream)
        : state_(Mix(Mix(Mix(seed) ^ (forum == Forum::Vtr ? 0x76u : 0x6bu)) ^ quint64(n)) ^
                 stream) {}
    quint64 next() {
        state_ += 0x9e3779b97f4a7c15ULL;
        return Mix(state_);
    }
    // Uniform in [0, n); n > 0.
    quint64 below(quint64 n) { return quint64((static_cast<unsigned __int128>(next()) * n) >> 64); }
    // Uniform in [lo, hi].
    qint64 between(qint64 lo, qint64 hi) { return lo + qint64(below(quint64(hi - lo) + 1)); }
    double unit() { return double(next() >> 11) * 0x1.0p-53; }
    bool chance(double p) { return unit() < p; }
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
        return int(N - 1);
    }

private:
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

constexpr const char* LatinWords[] = {"ok",      "IMHO",  "RTS", "ADR", "EPS",    "P/E", "online",
                                      "trading", "forex", "bid", "ask", "spread", "Hi"};

struct Syllable {
    const char* cyrillic;
    const char* latin;
};

constexpr Syllable Syllables[] = {
    {"ка", "ka"},   {"ло", "lo"},   {"при", "pri"}, {"вет", "vet"}, {"ра", "ra"},   {"но", "no"},
    {"ми", "mi"},   {"да", "da"},   {"ре", "re"},   {"то", "to"},   {"ва", "va"},   {"ни", "ni"},
    {"ко", "ko"},   {"пе", "pe"},   {"за", "za"},   {"ли", "li"},   {"ро", "ro"},   {"мо", "mo"},
    {"ле", "le"},   {"до", "do"},   {"ча", "cha"},  {"жи", "zhi"},  {"ту", "tu"},   {"гра", "gra"},
    {"кри", "kri"}, {"про", "pro"}, {"пол", "pol"}, {"сла", "sla"}, {"бор", "bor"}, {"тин", "tin"},
    {"ган", "gan"}, {"рок", "rok"}, {"дей", "dey"}, {"су", "su"},   {"ше", "she"},  {"хо", "kho"},
    {"фи", "fi"},   {"лю", "lyu"},  {"ня", "nya"},  {"ёж", "yozh"},
};

constexpr Syllable Endings[] = {{"ов", "ov"},  {"ин", "in"}, {"ий", "iy"}, {"ка", "ka"},
                                {"ыч", "ych"}, {"ер", "er"}, {"ан", "an"}};

constexpr const char* LatinSyllables[] = {"ta",  "ex", "mi", "con", "ver", "lo", "pro", "ri",
                                          "sum", "de", "in", "tra", "nu",  "os", "ca",  "mar",
                                          "ket", "ti", "ma", "la",  "re",  "vi", "na",  "us"};

// Reserved example domains only.
constexpr const char* MailDomains[] = {"example.com", "example.net", "example.org",
                                       "pochta.example", "mail.example"};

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

constexpr const char* Weekdays[] = {"Понедельник", "Вторник", "Среда",      "Четверг",
                                    "Пятница",     "Суббота", "Воскресенье"};
constexpr const char* MonthsGenitive[] = {"января",   "февраля", "марта",  "апреля",
                                          "мая",      "июня",    "июля",   "августа",
                                          "сентября", "октября", "ноября", "декабря"};

const QString& WordAt(std::size_t i) {
    static const QStringList words = [] {
        QStringList list;
        for (const char* w : VocabularyWords)
            list.append(QString::fromUtf8(w));
        return list;
    }();
    return words[qsizetype(i)];
}

QString Capitalized(QString s) {
    if (!s.isEmpty())
        s[0] = s[0].toUpper();
    return s;
}

QString MadeUpWord(Rng& rng) {
    QString w;
    const int syllables = 2 + int(rng.below(2));
    for (int i = 0; i < syllables; ++i)
        w += QString::fromUtf8(Syllables[rng.below(std::size(Syllables))].cyrillic);
    return w;
}

QString DrawWord(Rng& rng) {
    const double x = rng.unit();
    if (x < 0.08)
        return MadeUpWord(rng);
    if (x < 0.11)
        return QString::fromLatin1(LatinWords[rng.below(std::size(LatinWords))]);
    if (x < 0.13)
        return rng.chance(0.5)
                   ? QString::number(rng.between(1990, 2005))
                   : QStringLiteral("%1,%2%").arg(rng.between(0, 40)).arg(rng.between(0, 9));
    return WordAt(rng.below(std::size(VocabularyWords)));
}

QString Words(Rng& rng, int count) {
    QString s;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            s += QLatin1Char(' ');
        s += DrawWord(rng);
    }
    return s;
}

QString Sentence(Rng& rng) {
    QString s = Capitalized(Words(rng, int(rng.between(3, 14))));
    static constexpr std::array<const char*, 5> ends = {".", "?", "!", "...", ")"};
    s += QLatin1String(ends[std::size_t(rng.weighted(std::array<int, 5>{70, 12, 8, 7, 3}))]);
    return s;
}

// ---------------------------------------------------------------------------------
// HTML text

QString Escaped(const QString& s) {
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
    QString r = s;
    r.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    r.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return r;
}

// Vantoria's importer turns "&quot;" back in the whole page and decodes the subject's
// entities only; the other entities stay in the stored text.
QString VtrKeptText(const QString& s) {
    QString r = s;
    r.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    r.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    r.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return r;
}

QString JoinText(const QList<QStringList>& paragraphs, const QString& lineBreak,
                 const QString& paragraphBreak, QString (*line)(const QString&)) {
    QString r;
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        if (p > 0)
            r += paragraphBreak;
        for (qsizetype l = 0; l < paragraphs[p].size(); ++l) {
            if (l > 0)
                r += lineBreak;
            r += line(paragraphs[p][l]);
        }
    }
    return r;
}

// "Пятница, 22 февраля 2002 в 14:30", without the year for a two-word date.
QString VtrDate(const QDateTime& t, bool withYear) {
    const QDate d = t.date();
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

const QString EmptySubjectText = QStringLiteral("(...пусто...)");
const QString KmbTitleTail = QStringLiteral(" - Форум аналитиков");
const QString CrLf = QStringLiteral("\r\n");

QString ArchiveDay(const QDate& d) {
    return d.toString(QStringLiteral("yyyy-MM-dd 00:00:00"));
}

} // namespace

// ---------------------------------------------------------------------------------
// The generator

ForumGenerator::ForumGenerator(quint64 seed, QDateTime firstPosted, int minutesPerMessage)
    : seed_(seed), firstPosted_(QDateTime(firstPosted.date(), firstPosted.time(), Qt::UTC)),
      minutesPerMessage_(std::max(1, minutesPerMessage)) {
    constexpr int PoolSize = 500;
    Rng rng(seed, Forum::Vtr, 0, PoolStream);
    QSet<QString> seen;
    authors_.reserve(PoolSize);
    while (authors_.size() < std::size_t(PoolSize)) {
        QString nick, latin;
        const double kind = rng.unit();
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
        if (rng.chance(0.15)) {
            const QString digits = QString::number(rng.between(1, 99));
            nick += digits;
            latin += digits;
        }
        Author a;
        a.nick = nick;
        if (rng.chance(0.65))
            a.mail = latin.toLower() + QLatin1Char('@') +
                     QLatin1String(MailDomains[rng.below(std::size(MailDomains))]);
        if (rng.chance(0.55)) {
            a.picture = QLatin1String(Pictures[rng.below(std::size(Pictures))]);
            if (rng.chance(0.5))
                a.picture += QString::number(rng.between(1, 9));
        }
        if (seen.contains(nick.toLower()))
            continue;
        seen.insert(nick.toLower());
        authors_.push_back(std::move(a));
    }
}

ForumGenerator::Head ForumGenerator::head(Forum forum, qint32 n) const {
    Rng rng(seed_, forum, n, HeadStream);
    Head h;
    const bool reply = rng.chance(0.62);
    const qint64 distance = rng.between(1, MaxReplyDistance);
    if (reply && n > 1)
        h.parent = qint32(n - std::min<qint64>(distance, n - 1));
    h.author = int(std::pow(rng.unit(), 2.2) * double(authors_.size()));
    h.rePrefix = h.parent != 0 && rng.chance(0.85);
    // Every draw is made whatever the outcome, so the rates of one forum do not shift
    // the streams of the other.
    const bool vtr = forum == Forum::Vtr;
    const double noAuthor = rng.unit(), noMail = rng.unit(), date = rng.unit(),
                 subject = rng.unit(), text = rng.unit(), link = rng.unit();
    if (noAuthor < 0.02)
        h.oddities |= NoAuthor;
    if (noMail < 0.02 && !authors_[std::size_t(h.author)].mail.isEmpty())
        h.oddities |= NoMail;
    if (date < (vtr ? 0.015 : 0.01))
        h.oddities |= NoDate;
    else if (date < (vtr ? 0.035 : 0.02))
        h.oddities |= TwoWordDate;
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
    if (!vtr && h.parent != 0 && link < 0.05)
        h.oddities |= EscapedReplyLink;
    return h;
}

QString ForumGenerator::ownSubject(Forum forum, qint32 n) const {
    Rng rng(seed_, forum, n, SubjectStream);
    QString s = Capitalized(Words(rng, int(rng.between(1, 7))));
    if (rng.chance(0.15))
        s += QLatin1Char('?');
    return s;
}

QString ForumGenerator::subjectOf(Forum forum, qint32 n, const Head& h) const {
    if (h.oddities & LongSubject) {
        Rng rng(seed_, forum, n, LongSubjectStream);
        QString s = Capitalized(DrawWord(rng));
        while (s.size() < 300)
            s += QLatin1Char(' ') + DrawWord(rng);
        s.truncate(300);
        if (s.endsWith(QLatin1Char(' ')))
            s[299] = QChar(u'я');
        return s;
    }
    if (h.oddities & EmptySubject)
        return {};
    if (h.oddities & EntitySubject) {
        Rng rng(seed_, forum, n, LongSubjectStream);
        QString s = QString::fromUtf8(EntitySubjects[rng.below(std::size(EntitySubjects))]);
        const QString first = Capitalized(DrawWord(rng)), second = DrawWord(rng);
        return s.replace(QLatin1String("%1"), first).replace(QLatin1String("%2"), second);
    }
    if (h.rePrefix)
        return QStringLiteral("Re: ") + ownSubject(forum, h.parent);
    return ownSubject(forum, n);
}

QDateTime ForumGenerator::postedAt(Forum forum, qint32 n) const {
    Rng rng(seed_, forum, n, DateStream);
    const qint64 minutes =
        qint64(n) * minutesPerMessage_ + qint64(rng.below(quint64(minutesPerMessage_)));
    return firstPosted_.addSecs(minutes * 60);
}

Summary ForumGenerator::summary(Forum forum, qint32 n) const {
    const Head h = head(forum, n);
    return {n, subjectOf(forum, n, h), authors_[std::size_t(h.author)].nick, postedAt(forum, n)};
}

Posting ForumGenerator::posting(Forum forum, qint32 n) const {
    const Head h = head(forum, n);
    const Author& a = authors_[std::size_t(h.author)];
    Posting p;
    p.forum = forum;
    p.number = n;
    p.parent = h.parent;
    p.oddities = h.oddities;
    p.subject = subjectOf(forum, n, h);
    if (!(h.oddities & NoAuthor))
        p.author = a.nick;
    if (!(h.oddities & NoMail))
        p.mail = a.mail;
    if (forum == Forum::Kmb)
        p.picture = a.picture;
    p.posted = postedAt(forum, n);
    if (p.parent != 0) {
        const Head ph = head(forum, p.parent);
        p.parentSubject = subjectOf(forum, p.parent, ph);
        p.parentAuthor = authors_[std::size_t(ph.author)].nick;
    }

    if (!(h.oddities & EmptyText)) {
        Rng rng(seed_, forum, n, BodyStream);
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
        if (h.oddities & EntityText) {
            QStringList& lines = p.paragraphs[qsizetype(rng.below(quint64(p.paragraphs.size())))];
            QString& line = lines[qsizetype(rng.below(quint64(lines.size())))];
            line += QLatin1Char(' ') +
                    QString::fromUtf8(EntityFragments[rng.below(std::size(EntityFragments))]);
        }
        for (const QStringList& lines : p.paragraphs) {
            for (const QString& line : lines) {
                if (line.contains(QLatin1Char('&')) || line.contains(QLatin1Char('<')) ||
                    line.contains(QLatin1Char('>')) || line.contains(QLatin1Char('"')))
                    p.oddities |= EntityText;
            }
        }
    }
    return p;
}

Missing ForumGenerator::seededMissing(Forum forum, qint32 n, double share) const {
    Rng rng(seed_, forum, n, MissingStream);
    return rng.chance(share) ? seededKind(forum, n) : Missing::No;
}

Missing ForumGenerator::seededKind(Forum forum, qint32 n) const {
    Rng rng(seed_, forum, n, MissingKindStream);
    return rng.chance(forum == Forum::Vtr ? 0.7 : 0.5) ? Missing::NotFound404
                                                       : Missing::NotAvailable;
}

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

MessageRecord StoredRecord(const Posting& p) {
    MessageRecord r;
    r.kod = p.number;
    r.vOtvet = p.parent;
    const bool dated = !(p.oddities & (NoDate | TwoWordDate));
    if (p.forum == Forum::Vtr) {
        // The title after "&quot;" is turned back, cut to 255, then decoded.
        QString t = Escaped(p.subject).replace(QLatin1String("&quot;"), QLatin1String("\""));
        t.truncate(255);
        t.replace(QLatin1String("&gt;"), QLatin1String(">"));
        t.replace(QLatin1String("&lt;"), QLatin1String("<"));
        t.replace(QLatin1String("&amp;"), QLatin1String("&"));
        r.tema = t.isEmpty() ? EmptySubjectText : t;
        r.data = dated ? ArchiveDay(p.posted.date()) : ZeroArchiveDate;
        if (!p.author.isEmpty())
            r.avtor = p.author.left(70);
        if (!p.mail.isEmpty())
            r.avtorMail = p.mail.left(50);
        r.tekst = JoinText(p.paragraphs, CrLf, CrLf + CrLf, VtrKeptText);
    } else {
        const QString t = KmbKept(p.subject).left(60);
        r.tema = t.isEmpty() ? EmptySubjectText : t;
        if (dated)
            r.data = ArchiveDay(p.posted.date());
        if (!p.author.isEmpty())
            r.avtor = p.author.left(50);
        if (!p.mail.isEmpty())
            r.avtorMail = p.mail.left(49);
        r.tekst = JoinText(p.paragraphs, CrLf, CrLf + CrLf, KmbKept);
        r.kartinka = p.picture.isNull() ? QStringLiteral("") : p.picture;
    }
    if (r.tekst.isEmpty())
        r.tekst = CrLf;
    return r;
}

int KmbFailingStage(const Posting& p) {
    return p.forum == Forum::Kmb && (p.oddities & (NoDate | TwoWordDate)) ? 15 : 0;
}

// ---------------------------------------------------------------------------------
// Vantoria pages: a message page with its reply form; lines end in LF.

QByteArray VtrMessagePage(const Posting& p, const QList<Summary>& replies) {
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
    return QStringLiteral("<html>\r\n<head>\r\n<title>") + title +
           QStringLiteral("</title>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
                          "charset=windows-1251\">\r\n</head>\r\n<body bgcolor=\"#FFFFFF\" "
                          "link=\"#000080\" vlink=\"#800080\">\r\n");
}

QString KmbLink(qint32 n, bool escapedAmpersands) {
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
    if (!p.picture.isEmpty())
        s += QStringLiteral("<td valign=\"middle\">Автор:&nbsp;<img src=\"/images/") + p.picture +
             QStringLiteral(".gif\" width=\"40\" height=\"40\" border=\"0\"></td>\r\n");
    else
        s += QStringLiteral("<td valign=\"middle\">Автор:</td>\r\n");
    if (!p.author.isEmpty())
        s += QStringLiteral("<td align=\"middle\">&nbsp;<b>") + Escaped(p.author) +
             QStringLiteral("</b></td>\r\n");
    if (!p.mail.isEmpty())
        s += QStringLiteral("<td>&nbsp;(<a href=\"mailto:") + Escaped(p.mail) +
             QStringLiteral("?subject=Re: ") + subject + QStringLiteral("\">") + Escaped(p.mail) +
             QStringLiteral("</a>)</td>\r\n");
    s += QStringLiteral("</tr></table>\r\n");
    if (!(p.oddities & NoDate))
        s += QStringLiteral("<font size=-1>[") + KmbDate(p.posted, !(p.oddities & TwoWordDate)) +
             QStringLiteral("]</font><br>\r\n");
    if (p.parent != 0)
        s += QStringLiteral("В ответ на: <a href=\"") +
             KmbLink(p.parent, p.oddities & EscapedReplyLink) + QStringLiteral("\">") +
             Escaped(p.parentSubject) + QStringLiteral("</a> (") + Escaped(p.parentAuthor) +
             QStringLiteral(")\r\n");
    s += QStringLiteral("</blockquote>\r\n\t\t<p>\r\n") +
         JoinText(p.paragraphs, QStringLiteral("<br>"), QStringLiteral("<p>"), Escaped) +
         KmbTail(p.number, replies);
    return ToCp1251(s);
}

QByteArray KmbEmptyMessagePage(qint32 n) {
    QString s = KmbHead(KmbTitleTail.mid(1));
    s += QStringLiteral("<blockquote>\r\n<table border=\"0\" cellspacing=\"0\" cellpadding=\"2\">"
                        "<tr>\r\n<td valign=\"middle\">Автор:</td>\r\n<td align=\"middle\">"
                        "&nbsp;<b></b></td>\r\n</tr></table>\r\n<font size=-1>[30/12/1899 ]"
                        "</font><br>\r\n</blockquote>\r\n\t\t<p>\r\n") +
         KmbTail(n, {});
    return ToCp1251(s);
}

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
// Pages of both forums

QByteArray NotFoundPage(const QByteArray& path) {
    QByteArray shown = path;
    shown.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;");
    return "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n<HTML><HEAD>\n"
           "<TITLE>404 Not Found</TITLE>\n</HEAD><BODY>\n<H1>Not Found</H1>\n"
           "The requested URL " +
           shown + " was not found on this server.<P>\n</BODY></HTML>\n";
}

QByteArray NoMarkersPage() {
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
