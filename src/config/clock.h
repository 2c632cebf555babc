#pragma once
// The current local date and time, behind a seam so tests can fix "now".

#include <QDateTime>
#include <functional>

namespace quellary {

QDateTime Now();

// Now() as `format` gives it, for time stamps of the log: the text is made
// again only when the system clock's second changes (reading the local time
// costs more than a log line), or each time when the clock is replaced.
QString NowText(const QString& format);

// Replaces the clock; an empty function restores the system clock.
void setClockForTests(std::function<QDateTime()> clock);

} // namespace quellary
