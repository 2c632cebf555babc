/*
 * Now() calls the function held in clockOverride(), which setClockForTests replaces, or reads the
 * system clock while it is empty.
 */
#include "config/clock.h"

namespace quellary {

namespace {
std::function<QDateTime()>& clockOverride() {
    static std::function<QDateTime()> f;
    return f;
}
} // namespace

QDateTime Now() {
    const auto& f = clockOverride();
    return f ? f() : QDateTime::currentDateTime();
}

void setClockForTests(std::function<QDateTime()> clock) {
    clockOverride() = std::move(clock);
}

} // namespace quellary
