#pragma once
// The seeded content of the simulated forums and the page layouts they are served in.
// Everything about message n is computed from (seed, forum, n) alone, so a page is
// built on the fly in microseconds and is the same on every machine and library.
// Two forums are built into the program (Vantoria, the analysts' forum); four more
// are described in forum.ini (bekt, plimek, zavlin, lun_bekt).

#include "archive/record.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <vector>

namespace quellary::forumsim {

enum class Forum { Vtr, Kmb, Bekt, Plimek, Zavlin, LunBekt };
inline constexpr int ForumCount = 6;

// The archive's source key: "vtr", "kmb-an", "bekt", "plimek", "zavlin", "lun_bekt".
QString ForumKey(Forum forum);
// The forum of a source key ("kmb" too for the analysts' forum); false for any other.
bool ForumFromKey(const QString& key, Forum& forum);
// The four forums whose addresses come from forum.ini.
bool IsConfiguredForum(Forum forum);
// bekt and lun_bekt send KOI8-R; the others Windows-1251.
bool IsKoiForum(Forum forum);

// The unusual things a generated page may carry; a few percent of the messages each.
enum Oddity : quint32 {
    NoAuthor = 1u << 0,         // the page names no author
    NoMail = 1u << 1,           // the page shows no address although the author has one
    NoDate = 1u << 2,           // the page carries no date
    TwoWordDate = 1u << 3,      // the date lacks its year ("22 февраля")
    LongSubject = 1u << 4,      // a 300-character subject
    EntitySubject = 1u << 5,    // & " < > in the subject, written as entities
    EmptySubject = 1u << 6,     // Vantoria only: an empty title
    EmptyText = 1u << 7,        // no text at all
    EntityText = 1u << 8,       // & " < > in the text, written as entities
    EscapedReplyLink = 1u << 9, // analysts' forum: the reply link written with "&amp;"
    // Configured forums: a date in a shape the importer cannot read (bekt: no comma
    // after the day name; plimek, zavlin: dashes instead of slashes; lun_bekt: dots).
    UnreadableDate = 1u << 10,
    NbspSubject = 1u << 11, // bekt: the subject's first space written "&nbsp;"
    // plimek, zavlin: the first paragraph ends in a Wingdings smiley, a "J" between
    // two tags; plimek's importer makes it " :-)", zavlin's keeps the "J".
    Smiley = 1u << 12,
};

// Why a number has no message page.
enum class Missing {
    No,
    NotFound404,  // HTTP 404 with a "404 Not Found" page
    NotAvailable, // Vantoria: the "WebBoard: Not available" page; analysts' forum: the
                  // empty message page dated "[30/12/1899 ]"; bekt: the page template
                  // ("*previousname* on *previousdate*:"); plimek, zavlin, lun_bekt: a
                  // 404 "Not Found (404)" page
};

// A message as its author posted it, before any page layout.
struct Posting {
    Forum forum = Forum::Vtr;
    qint32 number = 0;
    qint32 parent = 0; // 0 starts a thread
    QString subject;
    QString author;                // empty when the page names none
    QString mail;                  // empty when the page (lun_bekt: the author page) shows none
    QString picture;               // analysts' forum: image name without ".gif"; empty for none
    QString icon;                  // lun_bekt: the subject's icon without ".gif"; empty for none
    QDateTime posted;              // to the minute
    QList<QStringList> paragraphs; // lines of each paragraph; empty for no text
    quint32 oddities = 0;
    QString parentSubject; // as shown in the reply link
    QString parentAuthor;
};

// A line of the follow-ups list and the front page.
struct Summary {
    qint32 number = 0;
    QString subject;
    QString author;
    QDateTime posted;
};

// Numbers dated in the last days rather than on the generator's schedule, so
// that what a download finds is new: from `from` (0: none) up to `to` they are
// spread over the RecentDays days before `end`, at most minutesPerMessage apart,
// `to` at `end` (to the minute); numbers beyond `to` follow at the same spacing.
struct RecentDating {
    qint32 from = 0;
    qint32 to = 0;
    QDateTime end; // a wall-clock time, as firstPosted
};

class ForumGenerator {
public:
    ForumGenerator(quint64 seed, QDateTime firstPosted, int minutesPerMessage,
                   std::array<RecentDating, ForumCount> recent = {});
    static constexpr int RecentDays = 3;

    // The message that number n holds when it exists (n >= 1).
    Posting posting(Forum forum, qint32 n) const;
    Summary summary(Forum forum, qint32 n) const;
    // Whether the seed leaves n without a message (a share of the numbers), and how.
    Missing seededMissing(Forum forum, qint32 n, double share) const;
    // The kind the seed gives n when n has no message.
    Missing seededKind(Forum forum, qint32 n) const;
    // The numbers from n + 1 up to `last` whose parent is n, ascending; replies lie at
    // most MaxReplyDistance numbers after their parent.
    QList<qint32> repliesTo(Forum forum, qint32 n, qint32 last) const;
    static constexpr qint32 MaxReplyDistance = 40;
    // lun_bekt's author page: whether a nick as the forum shows it is an author's, and
    // the address that page shows (empty for none).
    bool authorMail(const QString& nick, QString& mail) const;

private:
    struct Author {
        QString nick;
        QString mail;
        QString picture;
    };
    struct Head {
        qint32 parent = 0;
        int author = 0;
        quint32 oddities = 0;
        bool rePrefix = false;
    };
    Head head(Forum forum, qint32 n) const;
    QString ownSubject(Forum forum, qint32 n) const;
    QString subjectOf(Forum forum, qint32 n, const Head& h) const;
    QDateTime postedAt(Forum forum, qint32 n) const;

    quint64 seed_;
    QDateTime firstPosted_;
    int minutesPerMessage_;
    std::array<RecentDating, ForumCount> recent_;
    std::vector<Author> authors_;
    QHash<QString, int> koiNicks_; // nick as the KOI8-R forums show it -> first author
};

// What the importer of each forum stores for a posting (null fields: not set). bekt
// pages carry no year: the importer takes the latest year up to `currentYear` whose
// date falls on the page's day name.
MessageRecord StoredRecord(const Posting& p, int currentYear = QDate::currentDate().year());
// Analysts' forum: the stage at which the import gives up, 0 when it does not.
int KmbFailingStage(const Posting& p);
// Configured forums: whether the import reports success (the date reads as one).
bool ConfiguredImportSucceeds(const Posting& p);
// bekt's year rule: from `currentYear` back, the first year in which day `day` of
// `month` (rolled over as a date, so 29 February is 1 March in other years) falls on
// `weekday` (1 Sunday .. 7 Saturday); the date of that year.
QDate BektYearDate(int month, int day, int weekday, int currentYear);

// KOI8-R bytes: ASCII, the 64 letters, "ё" and "Ё"; any other character becomes '?'.
QByteArray ToKoi8r(const QString& text);
QString FromKoi8r(const QByteArray& bytes);

// The page bodies, in Windows-1251 bytes. Vantoria pages end lines in LF, the
// analysts' forum's in CR LF.
QByteArray VtrMessagePage(const Posting& p, const QList<Summary>& replies);
QByteArray VtrNotAvailablePage();
QByteArray KmbMessagePage(const Posting& p, const QList<Summary>& replies);
QByteArray KmbEmptyMessagePage(qint32 n);
// `recent` newest first; `oddSpellings` writes the first link in capitals and the
// second with spaces around its number.
QByteArray KmbFrontPage(const QList<Summary>& recent, bool oddSpellings);
// The configured forums' pages, all with lines ending in CR LF: bekt and lun_bekt in
// KOI8-R, plimek and zavlin in Windows-1251.
QByteArray BektMessagePage(const Posting& p, const QList<Summary>& replies);
QByteArray BektTemplatePage();
QByteArray PlimekMessagePage(const Posting& p, const QList<Summary>& replies);
QByteArray ZavlinMessagePage(const Posting& p, const QList<Summary>& replies);
QByteArray LunMessagePage(const Posting& p, const QList<Summary>& replies);
QByteArray LunAuthorPage(const QString& nick, const QString& mail);
QByteArray NotFoundPage(const QByteArray& path);
// Error pages, in Windows-1251: "Not Found (404)", a proxy's "Proxy Server Report:
// Default", "Cannot find server</TITLE>" and "Сервер не найден".
QByteArray NotFoundCodePage(const QByteArray& path);
QByteArray ProxyReportPage(const QByteArray& host);
QByteArray CannotFindServerPage();
QByteArray ServerNotFoundPage(const QByteArray& host);
QByteArray NoMarkersPage();
QByteArray BadGatewayPage(const QByteArray& host);
// A filler for huge bodies: page-like Windows-1251 text of exactly `size` bytes.
QByteArray FillerBlock(int size);

} // namespace quellary::forumsim
