#pragma once
// Message keys and the look-up of message nodes by key. A message key is a
// prefix letter of its kind and the message number as seven digits
// ("C0001234"); the index finds a node's pool number from the kind and the
// number without forming the key.

#include "browser/treenode.h"

#include <QChar>
#include <QString>
#include <algorithm>
#include <cstddef>
#include <vector>

namespace quellary {

constexpr char16_t KindPrefix[KindCount] = {0, u'C', u'D', u'A', u'\u041F'};
constexpr qint32 MaxKod = 9999999; // seven digits

inline quint8 kindOfPrefix(QChar prefix) {
    for (quint8 k = ThreadKey; k < KindCount; ++k) {
        if (prefix.unicode() == KindPrefix[k])
            return k;
    }
    return OtherKey;
}

// Recognises a message key: one prefix letter and exactly seven ASCII digits.
bool parseMessageKey(const QString& key, quint8* kind, qint32* kod);
// The key of a message: `prefix` and `kod` as seven digits with leading zeros.
QString kodKey(QChar prefix, qint32 kod);

// Message nodes by (kind, number): an open-addressing table with linear
// probing, one slot per message number holding the pool numbers of its nodes
// of every kind. The thread, date and author nodes of one message are added
// one after the other, so after the first probe the others find their slot
// in the cache. A probe never touches a node.
class MessageIndex {
public:
    static quint32 packKey(quint8 kind, qint32 kod) { return (quint32(kind) << 24) | quint32(kod); }

    bool find(quint32 key, quint32* index) const {
        if (slots_.empty())
            return false;
        const quint32 tag = tagOf(key);
        for (size_t i = home(tag);; i = next(i)) {
            const Slot& s = slots_[i];
            if (s.tag == 0)
                return false;
            if (s.tag == tag) {
                const quint32 n = s.node[kindOf(key)];
                if (n == None)
                    return false;
                *index = n;
                return true;
            }
        }
    }

    // The slot of `key`'s message number: the one holding it, or the empty one
    // where it goes. Makes room for one more number first, so the slot stays
    // valid for put().
    size_t slotFor(quint32 key) {
        if ((count_ + 1) * 5 > slots_.size() * 4)
            rehash(std::max<size_t>(1024, slots_.size() * 3 / 2));
        const quint32 tag = tagOf(key);
        size_t i = home(tag);
        while (slots_[i].tag != 0 && slots_[i].tag != tag)
            i = next(i);
        return i;
    }
    // Makes room for `more` numbers, so that adding them never rehashes.
    void reserve(size_t more);
    bool holds(size_t slot, quint32 key) const {
        return slots_[slot].tag != 0 && slots_[slot].node[kindOf(key)] != None;
    }
    void put(size_t slot, quint32 key, quint32 index) {
        Slot& s = slots_[slot];
        if (s.tag == 0) {
            s.tag = tagOf(key);
            ++count_;
        }
        s.node[kindOf(key)] = index;
    }

    // Removes the key and gives its pool number; a slot left with no node is
    // freed by backward-shift deletion, so no tombstones build up.
    bool erase(quint32 key, quint32* index);

    void clear();

private:
    static constexpr quint32 None = 0xFFFFFFFFu;
    struct Slot {
        quint32 tag = 0; // the message number plus one; 0: empty
        quint32 node[4] = {None, None, None, None};
    };
    static quint32 tagOf(quint32 key) { return (key & 0xFFFFFF) + 1; }
    static int kindOf(quint32 key) { return int((key >> 24) - 1) & 3; }

    // Fibonacci hashing mapped onto a table of any size.
    size_t home(quint32 tag) const {
        const quint64 h = quint64(tag) * 0x9E3779B97F4A7C15ull;
        return size_t((unsigned __int128)h * slots_.size() >> 64);
    }
    size_t next(size_t i) const { return i + 1 == slots_.size() ? 0 : i + 1; }

    void rehash(size_t size);

    std::vector<Slot> slots_;
    size_t count_ = 0;
};

} // namespace quellary
