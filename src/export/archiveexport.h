#pragma once
// An archive, or a part of it, written in formats other tools read: an mbox
// (mboxrd), a Maildir, JSON Lines, one HTML page, or an XML file of the
// thread export's form.
//
// Every format is streamed: the rows are read one at a time in ascending
// "Код" and written at once, so memory stays the same whatever the archive's
// size. A file is written under a temporary name in its folder and renamed
// when it is whole, so a stopped or failed export leaves nothing under the
// final name. A Maildir gets each mail in tmp/ first and then moved to new/:
// a stopped export leaves the mails delivered so far, each whole, and nothing
// in tmp/.
//
// Mails (mbox and Maildir) are UTF-8, one per message, with LF line ends:
//   Message-ID   <N.KEY@quellary.invalid>, from the number and the forum key
//   Date         the record's date (a local time) with the local offset
//   From         the author and the e-mail, in encoded words when not ASCII
//   Subject      likewise
//   In-Reply-To  the parent's Message-ID, for a reply whose parent has a
//   References   smaller number (the thread tree's rule), and up to
//                MaxReferences ancestors, the farthest first
// A text whose line breaks are all CR LF, holding no NUL and no line over 998
// bytes, is the body as lines ("8bit"); any other is carried byte for byte in
// base64. An e-mail that is no address is kept in "X-Author-Mail", and From
// then names unknown@KEY.invalid.
//
// JSON Lines: one object a line, in number order, with the fields number,
// replyTo, subject, date ("yyyy-mm-ddThh:mm:ss", local time, as stored),
// author, email, text and picture; a field without a value is null.
//
// html: one UTF-8 page, no script and nothing fetched: every message with its
// subject, author, e-mail, date and text (all escaped), in number order, each
// naming the message it answers with a link to it; with a thread chosen, each
// reply is indented under its parent as in the thread's page.
// xml: the thread export's file (Windows-1251, CR LF, "<MESSAGES>", a block a
// message, every field in column order), in number order, its texts as
// stored rather than wrapped and its dates with their time of day.

#include "archive/archive.h"

#include <QString>
#include <functional>
#include <optional>

namespace quellary {

enum class ExportFormat { Mbox, Maildir, JsonLines, Html, Xml };

// "mbox", "maildir", "jsonl", "html", "xml", and back (nothing for another).
QString ExportFormatName(ExportFormat format);
std::optional<ExportFormat> ExportFormatOfName(const QString& name);
// The ending of an output's default name: "." and the format's name.
QString ExportFormatSuffix(ExportFormat format);

// How many ancestors a mail's References names at most: the nearest ones.
inline constexpr int MaxReferences = 20;

struct ArchiveExportRequest {
    ExportFormat format = ExportFormat::JsonLines;
    QString output;   // the file, or the Maildir's folder
    QString forumKey; // the Message-IDs' key (see ExportForumKey)
    // Only the thread that holds this message, as the thread tree shows it:
    // from its top (the highest ancestor with a smaller number that the
    // archive holds) down through every reply whose parent is in it.
    std::optional<qint32> thread;
    // Stored date texts: from `since` on, before `until`; empty: no bound.
    QString since, until;
    QString title; // the HTML page's title
};

struct ArchiveExportResult {
    enum class Status { Done, Stopped, Failed };
    Status status = Status::Done;
    qint64 messages = 0;       // written
    QString error;             // why it failed
    bool archiveFault = false; // the archive could not be read (else the output failed)
};

// Told after each message: how many are written and how far the reading is
// (0 to 1, by the message numbers). Returning false stops the export.
using ExportTick = std::function<bool(qint64 written, double fraction)>;

// Writes the request's messages of `archive`. The archive must not be used
// by anything else meanwhile.
ArchiveExportResult ExportArchive(const Archive& archive, const ArchiveExportRequest& request,
                                  const ExportTick& tick = {});

// The key of the Message-IDs: the forum's source key when the archive's name
// tells one, else the archive's identity, else "unknown"; any character a
// Message-ID may not hold becomes "-".
QString ExportForumKey(const QString& sourceKey, const Archive& archive);

// A date of the command line ("yyyy-mm-dd", "yyyy-mm-dd hh:mm[:ss]", also
// with "T") as a bound of ArchiveExportRequest: `since` from its first
// second, `until` after its last (a day wholly). Nothing when it is no date.
std::optional<QString> SinceBound(const QString& date);
std::optional<QString> UntilBound(const QString& date);

} // namespace quellary
