#pragma once
// The record's stored date ("yyyy-mm-dd[ hh:mm:ss]", a local time) taken
// apart for the mail headers, and the local offset from UTC on that date.

#include <array>
#include <string_view>

#include <QtGlobal>

namespace quellary::exporting {

struct StoredDate {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool valid = false;
};

// "yyyy-mm-dd[ hh:mm:ss]" as stored; not valid when it is not that or no
// real date and time.
StoredDate parseStoredDate(std::string_view s);

inline constexpr std::array<const char*, 7> WeekDays{"Mon", "Tue", "Wed", "Thu",
                                                     "Fri", "Sat", "Sun"};
inline constexpr std::array<const char*, 12> Months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The local time's offset from UTC in minutes. Working it out costs more than
// writing a whole mail, so it is kept per day: a day that starts and ends at
// the same offset has it all day; only the days the clock is moved on are
// worked out per message.
class LocalOffsets {
public:
    int minutes(const StoredDate& d);

private:
    struct Slot {
        qint64 key = -1;
        int first = 0, last = 0;
    };
    std::array<Slot, 1024> slots_{};
};

} // namespace quellary::exporting
