#pragma once
// What a download run needs to know of one forum: where its pages are, how
// its newest number is found, how a page is judged and imported, and the few
// texts and habits in which the forums' windows differ.

#include "download/importsink.h"

#include <QString>

namespace quellary {

class ForumDriver {
public:
    virtual ~ForumDriver() = default;

    // The forum's source key ("vtr", "kmb-an", ...).
    virtual QString sourceKey() const = 0;
    virtual QString messageAddress(qint32 n) const = 0;

    // Where the newest message number is published, and reading it from that
    // page (0 when it is not there).
    virtual QString lastNumberAddress() const = 0;
    virtual qint32 lastNumberFromPage(const QString& page) const = 0;

    // 0 nothing loaded, 1 a message page, 2 no such message.
    virtual int pageCheck(const QString& page) const = 0;
    // Imports a message page; reports through the sink and never throws.
    virtual void import(const QString& page, qint32 n, ImportSink& sink) const = 0;

    // Whether the whole page text goes to the event log after each fetch.
    virtual bool logsWholePage() const { return false; }
    // Whether the hourglass shows while the newest number is asked for.
    virtual bool busyWhileAskingLast() const { return false; }
    // The range error for a first number above the last.
    virtual QString firstAboveLastText() const = 0;
};

} // namespace quellary
