/*
 * Turns message keys such as "C0001234" into a kind and a number and back, and resizes and thins
 * out the hash table that finds nodes by them. A lookup walks from an entry's home slot to the
 * first empty one, so rehash and erase must leave no gap between the two. Growth keeps at most
 * four fifths of the slots in use, which also gives that walk an end.
 */
#include "browser/messageindex.h"

namespace quellary {

bool parseMessageKey(const QString& key, quint8* kind, qint32* kod) {
    if (key.size() != 8)
        return false;
    const quint8 k = kindOfPrefix(key.at(0));
    if (k == OtherKey)
        return false;
    // Seven digits reach at most 9999999, which fits both qint32 and the 24 bits packKey leaves
    // for the number.
    qint32 value = 0;
    for (int i = 1; i < 8; ++i) {
        const char16_t c = key.at(i).unicode();
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c - u'0');
    }
    *kind = k;
    *kod = value;
    return true;
}

QString kodKey(QChar prefix, qint32 kod) {
    return prefix + QStringLiteral("%1").arg(kod, 7, 10, QLatin1Char('0'));
}

void MessageIndex::reserve(size_t more) {
    const size_t count = count_ + more;
    // 1000 numbers in an empty table give 1252 slots; the 2 makes up for the division rounding
    // down.
    if (count * 5 > slots_.size() * 4)
        rehash(count * 5 / 4 + 2);
}

bool MessageIndex::erase(quint32 key, quint32* index) {
    if (slots_.empty())
        return false;
    const quint32 tag = tagOf(key);
    size_t i = home(tag);
    while (slots_[i].tag != tag) {
        if (slots_[i].tag == 0)
            return false;
        i = next(i);
    }
    quint32& n = slots_[i].node[kindOf(key)];
    if (n == None)
        return false;
    *index = n;
    n = None;
    for (quint32 other : slots_[i].node)
        if (other != None)
            return true;
    // With slot 5 freed, an entry at 6 whose home is 5 moves back, while one whose home is 6
    // stays.
    size_t hole = i;
    for (size_t j = next(hole); slots_[j].tag != 0; j = next(j)) {
        const size_t h = home(slots_[j].tag);
        // The entry at j may move into the hole unless its home lies
        // cyclically in (hole, j].
        const bool homeBetween = hole <= j ? (h > hole && h <= j) : (h > hole || h <= j);
        if (!homeBetween) {
            slots_[hole] = slots_[j];
            hole = j;
        }
    }
    slots_[hole] = Slot();
    --count_;
    return true;
}

void MessageIndex::clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    count_ = 0;
}

void MessageIndex::rehash(size_t size) {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(size, Slot());
    for (const Slot& s : old) {
        if (s.tag == 0)
            continue;
        size_t i = home(s.tag);
        while (slots_[i].tag != 0)
            i = next(i);
        slots_[i] = s;
    }
}

} // namespace quellary
