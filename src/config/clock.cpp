#include "config/clock.h"

#include <ctime>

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

QString NowText(const QString& format) {
    if (clockOverride())
        return Now().toString(format);
    // Enough formats for the log, the windows' log box and the ledger.
    struct Stamp {
        QString format, text;
        std::time_t second = -1;
    };
    static Stamp stamps[3];
    static int next = 0;
    const std::time_t second = std::time(nullptr);
    for (const Stamp& s : stamps)
        if (s.second == second && s.format == format)
            return s.text;
    Stamp& s = stamps[next];
    next = (next + 1) % 3;
    // The second the text tells, which may already be the one after `second`.
    const QDateTime now = Now();
    s.format = format;
    s.text = now.toString(format);
    s.second = std::time_t(now.toSecsSinceEpoch());
    return s.text;
}

void setClockForTests(std::function<QDateTime()> clock) {
    clockOverride() = std::move(clock);
}

} // namespace quellary
