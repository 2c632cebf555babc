#pragma once
// The current local date and time, behind a seam so tests can fix "now".

#include <QDateTime>
#include <functional>

namespace quellary {

QDateTime Now();

// Replaces the clock; an empty function restores the system clock.
void setClockForTests(std::function<QDateTime()> clock);

} // namespace quellary
