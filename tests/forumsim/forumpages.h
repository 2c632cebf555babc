#pragma once
// The seeded content of the simulated forums and the page layouts they are served in.
// Everything about message n is computed from (seed, forum, n) alone, so a page is
// built on the fly in microseconds and is the same on every machine and library.

#include "archive/record.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <vector>

namespace quellary::forumsim {

enum class Forum { Vtr, Kmb };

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
};

// Why a number has no message page.
enum class Missing {
    No,
    NotFound404,  // HTTP 404 with a "404 Not Found" page
    NotAvailable, // Vantoria: the "WebBoard: Not available" page; analysts' forum: the
                  // empty message page dated "[30/12/1899 ]"
};

// A message as its author posted it, before any page layout.
struct Posting {
    Forum forum = Forum::Vtr;
    qint32 number = 0;
    qint32 parent = 0; // 0 starts a thread
    QString subject;
    QString author;                // empty when the page names none
    QString mail;                  // empty when the page shows none
    QString picture;               // analysts' forum: image name without ".gif"; empty for none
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

class ForumGenerator {
public:
    ForumGenerator(quint64 seed, QDateTime firstPosted, int minutesPerMessage);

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
    std::vector<Author> authors_;
};

// What the importer of each forum stores for a posting (null fields: not set).
MessageRecord StoredRecord(const Posting& p);
// Analysts' forum: the stage at which the import gives up, 0 when it does not.
int KmbFailingStage(const Posting& p);

// The page bodies, in Windows-1251 bytes. Vantoria pages end lines in LF, the
// analysts' forum's in CR LF.
QByteArray VtrMessagePage(const Posting& p, const QList<Summary>& replies);
QByteArray VtrNotAvailablePage();
QByteArray KmbMessagePage(const Posting& p, const QList<Summary>& replies);
QByteArray KmbEmptyMessagePage(qint32 n);
// `recent` newest first; `oddSpellings` writes the first link in capitals and the
// second with spaces around its number.
QByteArray KmbFrontPage(const QList<Summary>& recent, bool oddSpellings);
QByteArray NotFoundPage(const QByteArray& path);
QByteArray NoMarkersPage();
QByteArray BadGatewayPage(const QByteArray& host);
// A filler for huge bodies: page-like Windows-1251 text of exactly `size` bytes.
QByteArray FillerBlock(int size);

} // namespace quellary::forumsim
