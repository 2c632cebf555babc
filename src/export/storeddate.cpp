/*
 * Reads a stored date by fixed positions and finds the local offset from UTC for it. LocalOffsets
 * expects a date that parseStoredDate found valid. Its lookups write to slots_, so one object must
 * not be used from two threads at once.
 */
#include "export/storeddate.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace quellary::exporting {

namespace {

// `ok` is only ever cleared, so one flag gathers the failures of several calls.
int digits(std::string_view s, size_t from, size_t count, bool& ok) {
    int value = 0;
    for (size_t i = from; i < from + count; ++i) {
        if (i >= s.size() || s[i] < '0' || s[i] > '9') {
            ok = false;
            return 0;
        }
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

// The offset at `time` of `day`, rounded to minutes.
int offset(const QDate& day, const QTime& time) {
    const int seconds = QDateTime(day, time).offsetFromUtc();
    // Division cuts toward zero, so half a minute is added away from it: 9050 gives 151, -9050
    // gives -151.
    return (seconds >= 0 ? seconds + 30 : seconds - 30) / 60;
}

} // namespace

StoredDate parseStoredDate(std::string_view s) {
    StoredDate d;
    bool ok = s.size() >= 10 && s[4] == '-' && s[7] == '-';
    d.year = digits(s, 0, 4, ok);
    d.month = digits(s, 5, 2, ok);
    d.day = digits(s, 8, 2, ok);
    if (ok && s.size() >= 19 && (s[10] == ' ' || s[10] == 'T') && s[13] == ':' && s[16] == ':') {
        d.hour = digits(s, 11, 2, ok);
        d.minute = digits(s, 14, 2, ok);
        d.second = digits(s, 17, 2, ok);
    } else if (s.size() != 10) {
        // Only a bare date of exactly 10 bytes may lack the time, which then stays midnight.
        ok = false;
    }
    d.valid =
        ok && QDate::isValid(d.year, d.month, d.day) && QTime::isValid(d.hour, d.minute, d.second);
    return d;
}

int LocalOffsets::minutes(const StoredDate& d) {
    const qint64 dayKey = (qint64(d.year) * 100 + d.month) * 100 + d.day;
    // Different days can share a slot; the full key tells them apart, and the newer replaces the
    // older.
    Slot& slot = slots_[size_t(dayKey) % slots_.size()];
    const QDate day(d.year, d.month, d.day);
    if (slot.key != dayKey)
        slot = {dayKey, offset(day, QTime(0, 0)), offset(day, QTime(23, 59, 59))};
    return slot.first == slot.last ? slot.first : offset(day, QTime(d.hour, d.minute, d.second));
}

} // namespace quellary::exporting
