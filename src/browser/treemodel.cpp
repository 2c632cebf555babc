#include "browser/treemodel.h"

#include "archive/archive.h"
#include "browser/messagestore.h"
#include "browser/treeimages.h"
#include "text/casefold.h"

#include <QIcon>
#include <QPersistentModelIndex>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quellary {

namespace {

// Key kinds. Message keys ("C0001234") are stored as kind + number and never
// as strings; every other key lives in a hash of its own.
enum KeyKind : quint8 { OtherKey = 0, ThreadKey, DateKey, AuthorKey, ResultKey, KindCount };
constexpr char16_t KindPrefix[KindCount] = {0, u'C', u'D', u'A', u'\u041F'};
constexpr qint32 MaxKod = 9999999;           // seven digits
constexpr quint32 MaxDepth = (1u << 24) - 1; // deeper nodes all read as this depth
constexpr quint8 OverflowLook = 255;         // the node's look is kept in a table of its own

quint8 kindOfPrefix(QChar prefix) {
    for (quint8 k = ThreadKey; k < KindCount; ++k) {
        if (prefix.unicode() == KindPrefix[k])
            return k;
    }
    return OtherKey;
}

// Recognises a message key: one prefix letter and exactly seven ASCII digits.
bool parseMessageKey(const QString& key, quint8* kind, qint32* kod) {
    if (key.size() != 8)
        return false;
    const quint8 k = kindOfPrefix(key.at(0));
    if (k == OtherKey)
        return false;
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

} // namespace

struct TreeChildList;

// One node: 32 bytes, two to a cache line. Its text is the label of a row of
// the model's message store or an entry of the model's text table; its images
// and colour are an entry of the model's look table (a tree uses a handful of
// combinations); its tag, which few nodes have, lives in a table too. The key
// is not stored for message nodes.
struct TreeNode {
    TreeNode* parent = nullptr;
    // The children: none (0), a lone child (its address with the lowest bit
    // set; most parents in a thread have one reply) or a TreeChildList.
    quintptr children = 0;
    qint32 slot = 0; // position in the parent's child buffer; row = slot - begin
    quint32 kod : 24;
    quint32 kind : 3;
    quint32 expanded : 1;
    quint32 sorted : 1;
    quint32 sortPending : 1; // queued for sorting at the end of bulk building
    quint32 stored : 1;      // the text is the label of store row `ref`
    quint32 tagged : 1;
    quint32 depth : 24;
    quint32 look : 8;
    quint32 ref = 0; // the store row, or the entry of the text table

    TreeNode()
        : kod(0), kind(OtherKey), expanded(0), sorted(0), sortPending(0), stored(0), tagged(0),
          depth(0), look(0) {}
};
static_assert(sizeof(void*) != 8 || sizeof(TreeNode) == 32, "two nodes should fill a cache line");

// A node's children: a buffer with free space at both ends, so that adding
// before the first child and after the last are both amortised O(1). Children
// store their absolute slot, so row() is one subtraction; slots change only
// when the buffer is reallocated at the front or children are shifted.
struct TreeChildList {
    qint32 begin;
    qint32 end;
    qint32 capacity;
    qint32 reserved;
    TreeNode** slots() { return reinterpret_cast<TreeNode**>(this + 1); }
    int size() const { return end - begin; }
};
static_assert(sizeof(TreeChildList) % alignof(TreeNode*) == 0);

namespace {

TreeChildList* allocList(int capacity) {
    void* p = std::malloc(sizeof(TreeChildList) + sizeof(TreeNode*) * size_t(capacity));
    if (!p)
        throw std::bad_alloc();
    auto* list = static_cast<TreeChildList*>(p);
    list->begin = list->end = 0;
    list->capacity = capacity;
    list->reserved = 0;
    return list;
}

bool hasLoneChild(const TreeNode* n) {
    return n->children & 1;
}
TreeNode* loneChild(const TreeNode* n) {
    return reinterpret_cast<TreeNode*>(n->children & ~quintptr(1));
}
// The list of a node with children but not a lone one.
TreeChildList* listOf(const TreeNode* n) {
    return reinterpret_cast<TreeChildList*>(n->children);
}
void setList(TreeNode* n, TreeChildList* list) {
    n->children = reinterpret_cast<quintptr>(list);
}

int childCountOf(const TreeNode* n) {
    if (!n->children)
        return 0;
    return hasLoneChild(n) ? 1 : listOf(n)->size();
}

TreeNode* childAt(const TreeNode* n, int row) {
    if (!n->children)
        return nullptr;
    if (hasLoneChild(n))
        return row == 0 ? loneChild(n) : nullptr;
    TreeChildList* c = listOf(n);
    if (row < 0 || row >= c->size())
        return nullptr;
    return c->slots()[c->begin + row];
}

int rowOf(const TreeNode* n) {
    return hasLoneChild(n->parent) ? 0 : n->slot - listOf(n->parent)->begin;
}

// Calls f for every child of `n`, in order.
template <typename F> void forEachChild(const TreeNode* n, F f) {
    if (!n->children)
        return;
    if (hasLoneChild(n)) {
        f(loneChild(n));
        return;
    }
    TreeChildList* c = listOf(n);
    TreeNode** s = c->slots();
    for (int i = c->begin; i < c->end; ++i)
        f(s[i]);
}

// Frees the list of children (not the children).
void dropChildren(TreeNode* n) {
    if (n->children && !hasLoneChild(n))
        std::free(listOf(n));
    n->children = 0;
}

void renumber(TreeChildList* c, int from, int to) {
    TreeNode** s = c->slots();
    for (int i = from; i < to; ++i)
        s[i]->slot = i;
}

// Makes room for at least one more child at the front or at the back.
void growList(TreeNode* parent, bool atFront) {
    TreeChildList* c = listOf(parent);
    const int size = c->size();
    const int extra = std::max(1, size / 2);
    if (!atFront) {
        const int capacity = c->end + extra;
        void* p = std::realloc(c, sizeof(TreeChildList) + sizeof(TreeNode*) * size_t(capacity));
        if (!p)
            throw std::bad_alloc();
        c = static_cast<TreeChildList*>(p);
        c->capacity = capacity;
        setList(parent, c);
        return; // slots unchanged
    }
    const int back = c->capacity - c->end;
    TreeChildList* n = allocList(extra + size + back);
    n->begin = extra;
    n->end = extra + size;
    std::memcpy(n->slots() + n->begin, c->slots() + c->begin, sizeof(TreeNode*) * size_t(size));
    std::free(c);
    setList(parent, n);
    renumber(n, n->begin, n->end);
}

// Puts `node` at `row` among the children of `parent`.
void insertChild(TreeNode* parent, TreeNode* node, int row) {
    node->parent = parent;
    if (!parent->children) {
        parent->children = reinterpret_cast<quintptr>(node) | 1;
        node->slot = 0;
        return;
    }
    if (hasLoneChild(parent)) {
        TreeNode* lone = loneChild(parent);
        TreeChildList* c = allocList(2);
        c->slots()[0] = row == 0 ? node : lone;
        c->slots()[1] = row == 0 ? lone : node;
        c->end = 2;
        setList(parent, c);
        renumber(c, 0, 2);
        return;
    }
    TreeChildList* c = listOf(parent);
    const int size = c->size();
    if (row == size) {
        if (c->end == c->capacity)
            growList(parent, false);
        c = listOf(parent);
        c->slots()[c->end] = node;
        node->slot = c->end++;
        return;
    }
    if (row == 0) {
        if (c->begin == 0)
            growList(parent, true);
        c = listOf(parent);
        c->slots()[--c->begin] = node;
        node->slot = c->begin;
        return;
    }
    // In the middle: shift the shorter side by one where there is room.
    TreeNode** s = c->slots();
    if (c->begin > 0 && (row < size / 2 || c->end == c->capacity)) {
        const int at = c->begin + row; // the new child goes to at - 1
        std::memmove(s + c->begin - 1, s + c->begin, sizeof(TreeNode*) * size_t(row));
        --c->begin;
        renumber(c, c->begin, at - 1);
        s[at - 1] = node;
        node->slot = at - 1;
        return;
    }
    if (c->end == c->capacity)
        growList(parent, false);
    c = listOf(parent);
    s = c->slots();
    const int at = c->begin + row;
    std::memmove(s + at + 1, s + at, sizeof(TreeNode*) * size_t(c->end - at));
    ++c->end;
    s[at] = node;
    node->slot = at;
    renumber(c, at + 1, c->end);
}

// Takes the child at `row` out of `parent`'s list (the node itself stays).
void takeChild(TreeNode* parent, int row) {
    if (hasLoneChild(parent)) {
        parent->children = 0;
        return;
    }
    TreeChildList* c = listOf(parent);
    const int size = c->size();
    if (size == 1) {
        dropChildren(parent);
        return;
    }
    TreeNode** s = c->slots();
    const int at = c->begin + row;
    if (row < size / 2) {
        std::memmove(s + c->begin + 1, s + c->begin, sizeof(TreeNode*) * size_t(row));
        ++c->begin;
        renumber(c, c->begin, at + 1);
    } else {
        std::memmove(s + at, s + at + 1, sizeof(TreeNode*) * size_t(c->end - at - 1));
        --c->end;
        renumber(c, at, c->end);
    }
}

// Where the nodes' texts are: what comparing two nodes' texts needs.
struct TextSource {
    const std::vector<QString>& texts;
    const MessageStore& store;
};

// The UTF-16 units of a node's text one by one, whether it has a string of its
// own or the label of a store row.
class NodeUnits {
public:
    NodeUnits(const TextSource& source, const TreeNode* n) {
        if (n->stored) {
            label_.emplace(source.store, n->ref);
        } else {
            const QString& t = source.texts[n->ref];
            p_ = reinterpret_cast<const char16_t*>(t.utf16());
            end_ = p_ + t.size();
        }
    }
    bool next(char16_t& unit) {
        if (label_)
            return label_->next(unit);
        if (p_ == end_)
            return false;
        unit = *p_++;
        return true;
    }

private:
    std::optional<MessageStore::LabelUnits> label_;
    const char16_t* p_ = nullptr;
    const char16_t* end_ = nullptr;
};

// Three-way comparison of two nodes' texts in SortOrder, as
// CompareForSorting compares two strings.
int compareTexts(const TextSource& source, const TreeNode* a, const TreeNode* b) {
    if (a->stored == b->stored && a->ref == b->ref)
        return 0;
    if (!a->stored && !b->stored)
        return CompareForSorting(source.texts[a->ref], source.texts[b->ref]);
    NodeUnits ua(source, a), ub(source, b);
    SortOrder order;
    for (;;) {
        char16_t x, y;
        const bool hasX = ua.next(x), hasY = ub.next(y);
        if (!hasX || !hasY)
            return order.end(hasX, hasY);
        if (const int c = order.compare(x, y))
            return c;
    }
}

// Where a child with `node`'s text goes among sorted children: after the
// children with an equal text, so that equal texts keep their insertion order.
int sortedRow(const TextSource& source, const TreeNode* parent, const TreeNode* node, int from,
              int to) {
    if (!parent->children || from >= to)
        return from;
    if (hasLoneChild(parent))
        return compareTexts(source, node, loneChild(parent)) < 0 ? 0 : 1;
    TreeChildList* c = listOf(parent);
    TreeNode** s = c->slots() + c->begin;
    return int(std::upper_bound(s + from, s + to, node,
                                [&source](const TreeNode* a, const TreeNode* b) {
                                    return compareTexts(source, a, b) < 0;
                                }) -
               s);
}

bool isSortedList(const TextSource& source, const TreeNode* parent) {
    if (childCountOf(parent) < 2)
        return true;
    TreeChildList* c = listOf(parent);
    return std::is_sorted(
        c->slots() + c->begin, c->slots() + c->end,
        [&source](const TreeNode* a, const TreeNode* b) { return compareTexts(source, a, b) < 0; });
}

// Stable sort of a node's children by text; true when anything moved.
bool sortList(const TextSource& source, TreeNode* parent) {
    if (childCountOf(parent) < 2)
        return false;
    TreeChildList* c = listOf(parent);
    TreeNode** first = c->slots() + c->begin;
    TreeNode** last = c->slots() + c->end;
    // Sort on the first folded units of each text held beside the pointer, so
    // that most comparisons touch neither a node nor its text.
    constexpr int Words = MessageStore::SortHeadWords;
    struct Entry {
        quint64 head[Words];
        TreeNode* node;
    };
    auto less = [&source](const Entry& a, const Entry& b) {
        for (int i = 0; i < Words; ++i)
            if (a.head[i] != b.head[i])
                return a.head[i] < b.head[i];
        return compareTexts(source, a.node, b.node) < 0;
    };
    std::vector<Entry> entries;
    entries.reserve(size_t(last - first));
    bool sorted = true;
    for (TreeNode** p = first; p != last; ++p) {
        Entry e;
        e.node = *p;
        const quint64* noted = e.node->stored ? source.store.sortHead(e.node->ref) : nullptr;
        if (noted) {
            std::copy(noted, noted + Words, e.head);
        } else {
            NodeUnits units(source, e.node);
            MessageStore::packSortHead(units, e.head);
        }
        if (sorted && !entries.empty() && less(e, entries.back()))
            sorted = false;
        entries.push_back(e);
    }
    if (sorted)
        return false;
    std::stable_sort(entries.begin(), entries.end(), less);
    for (size_t i = 0; i < entries.size(); ++i)
        first[i] = entries[i].node;
    renumber(c, c->begin, c->end);
    return true;
}

// Nodes live in chunks of 4096 and are addressed by a 32-bit number, which the
// message index stores instead of a pointer. Freed numbers are reused.
class NodePool {
public:
    static constexpr int ChunkShift = 12;
    static constexpr quint32 ChunkMask = (1u << ChunkShift) - 1;

    ~NodePool() { releaseAll(); }

    TreeNode* at(quint32 index) const { return chunks_[index >> ChunkShift] + (index & ChunkMask); }

    TreeNode* allocate(quint32* index) {
        quint32 i;
        if (!free_.empty()) {
            i = free_.back();
            free_.pop_back();
        } else {
            if ((used_ >> ChunkShift) == chunks_.size()) {
                void* p = ::operator new(sizeof(TreeNode) << ChunkShift, std::align_val_t(64));
                chunks_.push_back(static_cast<TreeNode*>(p));
            }
            i = used_++;
        }
        *index = i;
        return new (at(i)) TreeNode();
    }

    void release(TreeNode* node, quint32 index) {
        node->~TreeNode();
        free_.push_back(index);
    }

    // Frees the storage; the caller has destroyed every live node.
    void releaseAll() {
        for (TreeNode* chunk : chunks_)
            ::operator delete(chunk, std::align_val_t(64));
        chunks_.clear();
        free_.clear();
        free_.shrink_to_fit();
        used_ = 0;
    }

private:
    std::vector<TreeNode*> chunks_;
    std::vector<quint32> free_;
    quint32 used_ = 0;
};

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
    void reserve(size_t more) {
        const size_t count = count_ + more;
        if (count * 5 > slots_.size() * 4)
            rehash(count * 5 / 4 + 2);
    }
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
    bool erase(quint32 key, quint32* index) {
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

    void clear() {
        slots_.clear();
        slots_.shrink_to_fit();
        count_ = 0;
    }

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

    void rehash(size_t size) {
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

    std::vector<Slot> slots_;
    size_t count_ = 0;
};

struct OtherKeyEntry {
    QString key;
    quint32 index;
};

} // namespace

// A node's images and text colour (an index into the model's palette).
struct Look {
    quint8 image = 0;
    quint8 selectedImage = 0;
    quint16 colour = 0; // 0: the view's default
    quint32 packed() const {
        return quint32(image) | quint32(selectedImage) << 8 | quint32(colour) << 16;
    }
};

struct ArchiveTreeModel::Impl {
    TreeNode root; // hidden; its children are the top-level nodes
    NodePool pool;
    MessageIndex messages;
    QHash<QString, TreeNode*> otherByKey;
    QHash<const TreeNode*, OtherKeyEntry> otherOf;
    qint64 count = 0;
    bool bulk = false;
    bool quiet = false; // adding rows the views have been told about as a whole
    std::vector<TreeNode*> pendingSorts;
    std::vector<QColor> palette{QColor()}; // index 0: no colour of its own
    QHash<quint64, quint16> paletteByRgba;
    MessageStore store;
    std::vector<QString> texts; // the texts of nodes that are not store labels
    std::vector<quint32> freeTexts;
    QHash<const TreeNode*, TreeNode*> tags;
    std::vector<Look> looks{Look()};
    QHash<quint32, quint8> lookByPacked;
    QHash<const TreeNode*, Look> overflowLooks;   // nodes beyond the 255 looks of the table
    std::pair<quint32, quint8> lastLooks[8] = {}; // (packed + 1, index), by the low bits

    TextSource textSource() const { return {texts, store}; }

    quint16 paletteIndex(const QColor& colour) {
        if (!colour.isValid())
            return 0;
        const quint64 rgba = colour.rgba64();
        if (const auto it = paletteByRgba.constFind(rgba); it != paletteByRgba.cend())
            return *it;
        if (palette.size() > 0xFFFF) // absurdly many colours: the last one is shared
            return 0xFFFF;
        const auto index = quint16(palette.size());
        palette.push_back(colour);
        paletteByRgba.insert(rgba, index);
        return index;
    }

    Look lookOf(const TreeNode* n) const {
        return n->look == OverflowLook ? overflowLooks.value(n) : looks[n->look];
    }
    void setLook(TreeNode* n, const Look& look) {
        const quint32 packed = look.packed();
        auto& cached = lastLooks[(packed ^ (packed >> 8) ^ (packed >> 16)) & 7];
        quint8 index;
        if (cached.first == packed + 1) {
            index = cached.second;
        } else if (const auto it = lookByPacked.constFind(packed); it != lookByPacked.cend()) {
            index = *it;
            cached = {packed + 1, index};
        } else if (looks.size() < OverflowLook) {
            index = quint8(looks.size());
            looks.push_back(look);
            lookByPacked.insert(packed, index);
            cached = {packed + 1, index};
        } else {
            index = OverflowLook;
        }
        if (n->look == OverflowLook && index != OverflowLook)
            overflowLooks.remove(n);
        if (index == OverflowLook)
            overflowLooks.insert(n, look);
        n->look = index;
    }

    quint32 addText(const QString& text) {
        if (!freeTexts.empty()) {
            const quint32 i = freeTexts.back();
            freeTexts.pop_back();
            texts[i] = text;
            return i;
        }
        texts.push_back(text);
        return quint32(texts.size() - 1);
    }

    // Frees what a node holds outside itself (not its key).
    void dropExtras(TreeNode* n) {
        if (!n->stored) {
            texts[n->ref] = QString();
            freeTexts.push_back(n->ref);
        }
        if (n->tagged)
            tags.remove(n);
        if (n->look == OverflowLook)
            overflowLooks.remove(n);
    }

    // Destroys a detached subtree and drops its keys.
    void destroySubtree(TreeNode* top) {
        std::vector<TreeNode*> stack{top};
        while (!stack.empty()) {
            TreeNode* n = stack.back();
            stack.pop_back();
            forEachChild(n, [&stack](TreeNode* c) { stack.push_back(c); });
            dropChildren(n);
            if (n->sortPending) {
                const auto it = std::find(pendingSorts.begin(), pendingSorts.end(), n);
                if (it != pendingSorts.end())
                    pendingSorts.erase(it);
            }
            quint32 index = 0;
            if (n->kind != OtherKey) {
                messages.erase(MessageIndex::packKey(quint8(n->kind), qint32(n->kod)), &index);
            } else {
                const OtherKeyEntry e = otherOf.take(n);
                otherByKey.remove(e.key);
                index = e.index;
            }
            dropExtras(n);
            pool.release(n, index);
            --count;
        }
    }

    // Destroys every node without touching the key tables one by one.
    void destroyAll() {
        std::vector<TreeNode*> stack;
        auto pushChildren = [&stack](TreeNode* n) {
            forEachChild(n, [&stack](TreeNode* c) { stack.push_back(c); });
            dropChildren(n);
        };
        pushChildren(&root);
        while (!stack.empty()) {
            TreeNode* n = stack.back();
            stack.pop_back();
            pushChildren(n);
            n->~TreeNode();
        }
        pool.releaseAll();
        messages.clear();
        otherByKey.clear();
        otherOf.clear();
        pendingSorts.clear();
        palette.resize(1);
        paletteByRgba.clear();
        store.clear();
        texts.clear();
        texts.shrink_to_fit();
        freeTexts.clear();
        freeTexts.shrink_to_fit();
        tags.clear();
        looks.resize(1);
        lookByPacked.clear();
        overflowLooks.clear();
        std::fill(std::begin(lastLooks), std::end(lastLooks), std::pair<quint32, quint8>());
        count = 0;
    }
};

ArchiveTreeModel::ArchiveTreeModel(QObject* parent)
    : QAbstractItemModel(parent), d(std::make_unique<Impl>()) {}

ArchiveTreeModel::~ArchiveTreeModel() {
    d->destroyAll();
}

// --- Adding nodes ----------------------------------------------------------

static quint8 imageByte(int image) {
    return image >= 0 && image <= 255 ? quint8(image) : 0;
}

// Common insertion. `kind` and `kod` describe a message key; for any other
// key kind is OtherKey and `key` holds it. The text is `text`, or the label of
// store row `row` when `text` is nullptr.
TreeNode* ArchiveTreeModel::insertNode(TreeNode* parent, bool first, int kind, qint32 kod,
                                       const QString& key, const QString* text, quint32 storeRow,
                                       int image, int selectedImage) {
    if (!parent)
        return nullptr;
    const quint32 packed = MessageIndex::packKey(quint8(kind), kod);
    size_t slot = 0;
    if (kind != OtherKey) {
        slot = d->messages.slotFor(packed); // one probe for the test and the insertion
        if (d->messages.holds(slot, packed))
            return nullptr;
    } else if (d->otherByKey.contains(key)) {
        return nullptr;
    }
    quint32 index;
    TreeNode* n = d->pool.allocate(&index);
    if (text) {
        n->ref = d->addText(*text);
    } else {
        n->stored = 1;
        n->ref = storeRow;
    }
    n->kind = quint32(kind);
    n->kod = quint32(kind != OtherKey ? kod : 0);
    d->setLook(n, Look{imageByte(image), imageByte(selectedImage), 0});
    n->depth = parent == &d->root ? 0 : std::min<quint32>(parent->depth + 1, MaxDepth);
    if (kind != OtherKey) {
        d->messages.put(slot, packed, index);
    } else {
        d->otherByKey.insert(key, n);
        d->otherOf.insert(n, OtherKeyEntry{key, index});
    }
    ++d->count;

    const int size = childCountOf(parent);
    int row = first ? 0 : size;
    if (parent->sorted) {
        if (d->bulk) {
            row = size; // sorted once, at endBulk()
            if (!parent->sortPending) {
                parent->sortPending = 1;
                d->pendingSorts.push_back(parent);
            }
        } else {
            row = sortedRow(d->textSource(), parent, n, 0, size);
        }
    }
    if (d->bulk || d->quiet) {
        insertChild(parent, n, row);
    } else {
        beginInsertRows(parent == &d->root ? QModelIndex() : indexOf(parent), row, row);
        insertChild(parent, n, row);
        endInsertRows();
    }
    return n;
}

static int kindOfKey(const QString& key, qint32* kod) {
    quint8 kind = OtherKey;
    *kod = 0;
    parseMessageKey(key, &kind, kod);
    return kind;
}

TreeNode* ArchiveTreeModel::addTopLevel(const QString& key, const QString& text, int image,
                                        int selectedImage) {
    qint32 kod;
    const int kind = kindOfKey(key, &kod);
    return insertNode(&d->root, false, kind, kod, key, &text, 0, image, selectedImage);
}

TreeNode* ArchiveTreeModel::addLastChild(Node* parent, const QString& key, const QString& text,
                                         int image, int selectedImage) {
    qint32 kod;
    const int kind = kindOfKey(key, &kod);
    return insertNode(parent, false, kind, kod, key, &text, 0, image, selectedImage);
}

TreeNode* ArchiveTreeModel::addLastChild(const QString& parentKey, const QString& key,
                                         const QString& text, int image, int selectedImage) {
    return addLastChild(find(parentKey), key, text, image, selectedImage);
}

TreeNode* ArchiveTreeModel::addFirstSibling(Node* sibling, const QString& key, const QString& text,
                                            int image, int selectedImage) {
    if (!sibling)
        return nullptr;
    qint32 kod;
    const int kind = kindOfKey(key, &kod);
    return insertNode(sibling->parent, true, kind, kod, key, &text, 0, image, selectedImage);
}

TreeNode* ArchiveTreeModel::addFirstSibling(const QString& siblingKey, const QString& key,
                                            const QString& text, int image, int selectedImage) {
    return addFirstSibling(find(siblingKey), key, text, image, selectedImage);
}

// A message key as kind and number, or as text when the prefix or the number
// does not fit the compact form.
TreeNode* ArchiveTreeModel::insertMessage(TreeNode* parent, bool first, QChar prefix, qint32 kod,
                                          const QString* text, quint32 row, int image,
                                          int selectedImage) {
    const quint8 kind = kindOfPrefix(prefix);
    if (kind == OtherKey || kod < 0 || kod > MaxKod) {
        const QString key = kodKey(prefix, kod);
        qint32 k;
        const int keyKind = kindOfKey(key, &k);
        return insertNode(parent, first, keyKind, k, key, text, row, image, selectedImage);
    }
    return insertNode(parent, first, kind, kod, QString(), text, row, image, selectedImage);
}

TreeNode* ArchiveTreeModel::addLastChild(Node* parent, QChar prefix, qint32 kod,
                                         const QString& text, int image, int selectedImage) {
    return insertMessage(parent, false, prefix, kod, &text, 0, image, selectedImage);
}

TreeNode* ArchiveTreeModel::addFirstSibling(Node* sibling, QChar prefix, qint32 kod,
                                            const QString& text, int image, int selectedImage) {
    if (!sibling)
        return nullptr;
    return insertMessage(sibling->parent, true, prefix, kod, &text, 0, image, selectedImage);
}

TreeNode* ArchiveTreeModel::addStoredLastChild(Node* parent, QChar prefix, qint32 kod, quint32 row,
                                               int image, int selectedImage) {
    return insertMessage(parent, false, prefix, kod, nullptr, row, image, selectedImage);
}

TreeNode* ArchiveTreeModel::addStoredFirstSibling(Node* sibling, QChar prefix, qint32 kod,
                                                  quint32 row, int image, int selectedImage) {
    if (!sibling)
        return nullptr;
    return insertMessage(sibling->parent, true, prefix, kod, nullptr, row, image, selectedImage);
}

TreeNode* ArchiveTreeModel::addLastChildren(Node* parent, QChar prefix,
                                            const std::vector<SearchHit>& hits, int image,
                                            int selectedImage) {
    if (!parent)
        return nullptr;
    TreeNode* last = nullptr;
    if (d->bulk || parent->sorted) {
        for (const SearchHit& hit : hits)
            if (TreeNode* n = addLastChild(parent, prefix, hit.kod, hit.tema, image, selectedImage))
                last = n;
        return last;
    }
    // The hits whose key is free, each once: the views are told of them in one
    // insertion.
    const quint8 kind = kindOfPrefix(prefix);
    std::vector<const SearchHit*> adding;
    adding.reserve(hits.size());
    std::unordered_set<qint32> seen; // used once the numbers stop ascending
    bool ascending = true;
    for (size_t i = 0; i < hits.size(); ++i) {
        const SearchHit& hit = hits[i];
        if (ascending && i > 0 && hits[i - 1].kod >= hit.kod) {
            ascending = false;
            for (size_t j = 0; j < i; ++j)
                seen.insert(hits[j].kod);
        }
        if (!ascending && !seen.insert(hit.kod).second)
            continue;
        quint32 index;
        const bool used = kind != OtherKey && hit.kod >= 0 && hit.kod <= MaxKod
                              ? d->messages.find(MessageIndex::packKey(kind, hit.kod), &index)
                              : d->otherByKey.contains(kodKey(prefix, hit.kod));
        if (!used)
            adding.push_back(&hit);
    }
    if (adding.empty())
        return nullptr;
    const int first = childCountOf(parent);
    beginInsertRows(parent == &d->root ? QModelIndex() : indexOf(parent), first,
                    first + int(adding.size()) - 1);
    d->quiet = true;
    for (const SearchHit* hit : adding)
        last = insertMessage(parent, false, prefix, hit->kod, &hit->tema, 0, image, selectedImage);
    d->quiet = false;
    endInsertRows();
    return last;
}

TreeNode* ArchiveTreeModel::findMessage(QChar prefix, qint32 kod) const {
    const quint8 kind = kindOfPrefix(prefix);
    if (kind == OtherKey || kod < 0 || kod > MaxKod)
        return find(kodKey(prefix, kod));
    quint32 index;
    if (!d->messages.find(MessageIndex::packKey(kind, kod), &index))
        return nullptr;
    return d->pool.at(index);
}

TreeNode* ArchiveTreeModel::find(const QString& key) const {
    quint8 kind;
    qint32 kod;
    if (parseMessageKey(key, &kind, &kod)) {
        quint32 index;
        if (!d->messages.find(MessageIndex::packKey(kind, kod), &index))
            return nullptr;
        return d->pool.at(index);
    }
    return d->otherByKey.value(key, nullptr);
}

MessageStore& ArchiveTreeModel::messageStore() {
    return d->store;
}

qint64 ArchiveTreeModel::storedRow(const Node* node) const {
    return node && node->stored ? qint64(node->ref) : -1;
}

void ArchiveTreeModel::reserveMessages(qint64 count) {
    if (count > 0)
        d->messages.reserve(size_t(count));
}

// --- Removing --------------------------------------------------------------

void ArchiveTreeModel::remove(Node* node) {
    if (!node || node == &d->root || !node->parent)
        return;
    TreeNode* parent = node->parent;
    const int row = rowOf(node);
    if (d->bulk) {
        takeChild(parent, row);
    } else {
        beginRemoveRows(parent == &d->root ? QModelIndex() : indexOf(parent), row, row);
        takeChild(parent, row);
        endRemoveRows();
    }
    d->destroySubtree(node);
}

void ArchiveTreeModel::clear() {
    if (d->bulk) {
        d->destroyAll();
        return;
    }
    beginResetModel();
    d->destroyAll();
    endResetModel();
}

qint64 ArchiveTreeModel::nodeCount() const {
    return d->count;
}

// --- Node properties -------------------------------------------------------

QString ArchiveTreeModel::key(const Node* node) const {
    if (!node || node == &d->root)
        return {};
    if (node->kind != OtherKey)
        return kodKey(QChar(KindPrefix[node->kind]), qint32(node->kod));
    return d->otherOf.value(node).key;
}

QChar ArchiveTreeModel::keyPrefix(const Node* node) const {
    if (!node || node->kind == OtherKey)
        return QChar();
    return QChar(KindPrefix[node->kind]);
}

qint32 ArchiveTreeModel::keyKod(const Node* node) const {
    return node && node->kind != OtherKey ? qint32(node->kod) : 0;
}

QString ArchiveTreeModel::text(const Node* node) const {
    if (!node || node == &d->root)
        return {};
    return node->stored ? d->store.label(node->ref) : d->texts[node->ref];
}

void ArchiveTreeModel::setText(Node* node, const QString& text) {
    if (!node || node == &d->root)
        return;
    if (node->stored) {
        node->stored = 0;
        node->ref = d->addText(text);
    } else {
        d->texts[node->ref] = text;
    }
    if (d->bulk) {
        TreeNode* parent = node->parent;
        if (parent->sorted && !parent->sortPending) {
            parent->sortPending = 1;
            d->pendingSorts.push_back(parent);
        }
        return;
    }
    const QModelIndex index = indexOf(node);
    Q_EMIT dataChanged(index, index, {Qt::DisplayRole});
    if (node->parent->sorted)
        moveToSortedRow(node);
}

// Moves a child of a sorted parent whose text changed to its sorted place.
void ArchiveTreeModel::moveToSortedRow(Node* node) {
    TreeNode* parent = node->parent;
    const int size = childCountOf(parent);
    const int row = rowOf(node);
    int dest = row; // in the numbering before the move
    const TextSource source = d->textSource();
    if (row > 0 && compareTexts(source, node, childAt(parent, row - 1)) < 0)
        dest = sortedRow(source, parent, node, 0, row);
    else if (row + 1 < size && compareTexts(source, childAt(parent, row + 1), node) < 0)
        dest = sortedRow(source, parent, node, row + 1, size);
    if (dest == row)
        return;
    const QModelIndex pi = parent == &d->root ? QModelIndex() : indexOf(parent);
    beginMoveRows(pi, row, row, pi, dest);
    takeChild(parent, row);
    insertChild(parent, node, dest > row ? dest - 1 : dest);
    endMoveRows();
}

int ArchiveTreeModel::image(const Node* node) const {
    return node ? d->lookOf(node).image : 0;
}

int ArchiveTreeModel::selectedImage(const Node* node) const {
    return node ? d->lookOf(node).selectedImage : 0;
}

void ArchiveTreeModel::setImages(Node* node, int image, int selectedImage) {
    if (!node || node == &d->root)
        return;
    Look look = d->lookOf(node);
    look.image = imageByte(image);
    look.selectedImage = imageByte(selectedImage);
    d->setLook(node, look);
    if (!d->bulk) {
        const QModelIndex index = indexOf(node);
        Q_EMIT dataChanged(index, index, {Qt::DecorationRole});
    }
}

QColor ArchiveTreeModel::foreground(const Node* node) const {
    return node ? d->palette[d->lookOf(node).colour] : QColor();
}

void ArchiveTreeModel::setForeground(Node* node, const QColor& colour) {
    if (!node || node == &d->root)
        return;
    Look look = d->lookOf(node);
    look.colour = d->paletteIndex(colour);
    d->setLook(node, look);
    if (!d->bulk) {
        const QModelIndex index = indexOf(node);
        Q_EMIT dataChanged(index, index, {Qt::ForegroundRole});
    }
}

TreeNode* ArchiveTreeModel::tag(const Node* node) const {
    return node && node->tagged ? d->tags.value(node) : nullptr;
}

void ArchiveTreeModel::setTag(Node* node, Node* tag) {
    if (!node || node == &d->root)
        return;
    if (tag)
        d->tags.insert(node, tag);
    else if (node->tagged)
        d->tags.remove(node);
    node->tagged = tag != nullptr;
}

bool ArchiveTreeModel::isExpanded(const Node* node) const {
    return node && node->expanded;
}

void ArchiveTreeModel::setExpanded(Node* node, bool expanded) {
    if (!node || node == &d->root || bool(node->expanded) == expanded)
        return;
    node->expanded = expanded;
    if (!d->bulk)
        Q_EMIT expandRequested(indexOf(node), expanded);
}

bool ArchiveTreeModel::sortedChildren(const Node* node) const {
    return node && node->sorted;
}

void ArchiveTreeModel::setSortedChildren(Node* node, bool sorted) {
    if (!node || node == &d->root || bool(node->sorted) == sorted)
        return;
    node->sorted = sorted;
    if (!sorted || childCountOf(node) < 2)
        return;
    if (d->bulk) {
        if (!node->sortPending) {
            node->sortPending = 1;
            d->pendingSorts.push_back(node);
        }
        return;
    }
    sortChildrenNow(node);
}

// Sorts the children of `node` outside bulk building, keeping persistent
// indexes (the view's expansions and selection) on their nodes.
void ArchiveTreeModel::sortChildrenNow(Node* node) {
    if (isSortedList(d->textSource(), node))
        return;
    const QList<QPersistentModelIndex> parents{QPersistentModelIndex(indexOf(node))};
    Q_EMIT layoutAboutToBeChanged(parents, QAbstractItemModel::VerticalSortHint);
    QModelIndexList from;
    std::vector<TreeNode*> moved;
    const QModelIndexList persistent = persistentIndexList();
    for (const QModelIndex& index : persistent) {
        TreeNode* n = nodeOf(index);
        if (n && n->parent == node) {
            from.append(index);
            moved.push_back(n);
        }
    }
    sortList(d->textSource(), node);
    QModelIndexList to;
    to.reserve(from.size());
    for (qsizetype i = 0; i < from.size(); ++i)
        to.append(createIndex(rowOf(moved[size_t(i)]), from[i].column(), moved[size_t(i)]));
    changePersistentIndexList(from, to);
    Q_EMIT layoutChanged(parents, QAbstractItemModel::VerticalSortHint);
}

// --- Structure -------------------------------------------------------------

TreeNode* ArchiveTreeModel::parentNode(const Node* node) const {
    if (!node || node->parent == &d->root)
        return nullptr;
    return node->parent;
}

int ArchiveTreeModel::childCount(const Node* node) const {
    return childCountOf(node ? node : &d->root);
}

TreeNode* ArchiveTreeModel::child(const Node* node, int row) const {
    return childAt(node ? node : &d->root, row);
}

TreeNode* ArchiveTreeModel::firstChild(const Node* node) const {
    return child(node, 0);
}

TreeNode* ArchiveTreeModel::lastChild(const Node* node) const {
    const TreeNode* n = node ? node : &d->root;
    return childAt(n, childCountOf(n) - 1);
}

TreeNode* ArchiveTreeModel::nextSibling(const Node* node) const {
    if (!node || !node->parent)
        return nullptr;
    return childAt(node->parent, rowOf(node) + 1);
}

int ArchiveTreeModel::row(const Node* node) const {
    return node && node->parent ? rowOf(node) : -1;
}

int ArchiveTreeModel::depth(const Node* node) const {
    if (!node || node == &d->root)
        return 0;
    return node->depth;
}

QModelIndex ArchiveTreeModel::indexOf(const Node* node) const {
    if (!node || !node->parent)
        return {};
    return createIndex(rowOf(node), 0, const_cast<TreeNode*>(node));
}

TreeNode* ArchiveTreeModel::nodeOf(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return static_cast<TreeNode*>(index.internalPointer());
}

// --- Bulk building ---------------------------------------------------------

void ArchiveTreeModel::beginBulk() {
    if (d->bulk)
        return;
    beginResetModel();
    d->bulk = true;
}

void ArchiveTreeModel::endBulk() {
    if (!d->bulk)
        return;
    // Each list is sorted on its own and touches only its own children, so the
    // lists are shared out among the processor's cores; nothing else runs on
    // the tree meanwhile.
    std::vector<TreeNode*> lists;
    for (TreeNode* n : d->pendingSorts) {
        n->sortPending = 0;
        if (n->sorted)
            lists.push_back(n);
    }
    std::atomic<size_t> nextList{0};
    const TextSource source = d->textSource();
    auto sortSome = [&lists, &nextList, &source] {
        for (size_t i; (i = nextList.fetch_add(1)) < lists.size();)
            sortList(source, lists[i]);
    };
    const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    const unsigned workers = lists.size() < 64 ? 0u : cores - 1;
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w)
        threads.emplace_back(sortSome);
    sortSome();
    for (std::thread& t : threads)
        t.join();
    d->pendingSorts.clear();
    d->pendingSorts.shrink_to_fit();
    d->store.dropSortHeads();
    d->bulk = false;
    endResetModel();
}

bool ArchiveTreeModel::inBulk() const {
    return d->bulk;
}

// --- QAbstractItemModel ----------------------------------------------------

QModelIndex ArchiveTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || (parent.isValid() && parent.column() != 0))
        return {};
    const TreeNode* p = parent.isValid() ? nodeOf(parent) : &d->root;
    if (!p)
        return {};
    TreeNode* n = childAt(p, row);
    return n ? createIndex(row, 0, n) : QModelIndex();
}

QModelIndex ArchiveTreeModel::parent(const QModelIndex& child) const {
    const TreeNode* n = nodeOf(child);
    if (!n || !n->parent || n->parent == &d->root)
        return {};
    return createIndex(rowOf(n->parent), 0, n->parent);
}

int ArchiveTreeModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid())
        return childCountOf(&d->root);
    if (parent.column() != 0)
        return 0;
    const TreeNode* n = nodeOf(parent);
    return n ? childCountOf(n) : 0;
}

int ArchiveTreeModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() && parent.column() != 0 ? 0 : 1;
}

bool ArchiveTreeModel::hasChildren(const QModelIndex& parent) const {
    return rowCount(parent) > 0;
}

QVariant ArchiveTreeModel::data(const QModelIndex& index, int role) const {
    const TreeNode* n = nodeOf(index);
    if (!n || index.column() != 0)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return text(n);
    case Qt::DecorationRole: {
        const Look look = d->lookOf(n);
        const QIcon& icon = TreeIcon(look.image, look.selectedImage);
        return icon.isNull() ? QVariant() : QVariant(icon);
    }
    case Qt::ForegroundRole: {
        const quint16 colour = d->lookOf(n).colour;
        return colour ? QVariant(d->palette[colour]) : QVariant();
    }
    default:
        return {};
    }
}

Qt::ItemFlags ArchiveTreeModel::flags(const QModelIndex& index) const {
    if (!nodeOf(index))
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

} // namespace quellary
