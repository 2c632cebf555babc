#include "config/forumlist.h"

#include "config/forumini.h"
#include "config/inifile.h"

namespace quellary {

namespace {
const QString Forums = QStringLiteral("FORUMS");
}

// Not a whole number: 5, the default, without touching the file; outside the
// 16-bit range: clamped. A "max" of 0 or less gives a list of entry 0 only.
std::int16_t GetForumMax() {
    return IniInteger(ReadSelfInitialising(Forums, QStringLiteral("max"), {}, QStringLiteral("5")),
                      5);
}

QStringList GetForumList() {
    const int max = GetForumMax();
    QStringList list{UnrecognisedForum};
    for (int i = 1; i <= max; ++i) {
        const QString key = ReadForumIni(Forums, QLatin1Char('f') + QString::number(i));
        if (key.isEmpty())
            break; // keys after a gap are not read
        list.append(key);
    }
    return list;
}

} // namespace quellary
