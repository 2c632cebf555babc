#include "browser/treemodel.h"

#include "browser/treeimages.h"
#include "text/casefold.h"

#include <QIcon>
#include <QPersistentModelIndex>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace quellary {

namespace {

// Key kinds. Message keys ("C0001234") are stored as kind + number and never
// as strings; every other key lives in a hash of its own.
enum KeyKind : quint8 { OtherKey = 0, ThreadKey, DateKey, AuthorKey, ResultKey, KindCount };
constexpr char16_t KindPrefix[KindCount] = {0, u'C', u'D', u'A', u'\u041F'};
constexpr qint32 MaxKod = 9999999; // seven digits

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

// One node: 64 bytes, one cache line. The text shares its characters with the
// caller's string; the key is not stored for message nodes; the colour is an
// index into the model's palette (a tree uses a handful of colours).
struct TreeNode {
    QString text;
    TreeNode* parent = nullptr;
    TreeChildList* children = nullptr; // nullptr while the node has no children
    TreeNode* tag = nullptr;
    qint32 slot = 0; // position in the parent's child buffer; row = slot - begin
    quint32 kod : 24;
    quint32 kind : 3;
    quint32 expanded : 1;
    quint32 sorted : 1;
    quint32 sortPending : 1; // queued for sorting at the end of bulk building
    quint32 unused : 2;
    qint32 depth = 0;
    quint8 image = 0;
    quint8 selectedImage = 0;
    quint16 colour = 0; // 0: the view's default

    TreeNode() : kod(0), kind(OtherKey), expanded(0), sorted(0), sortPending(0), unused(0) {}
};
static_assert(sizeof(void*) != 8 || sizeof(TreeNode) == 64, "a node should fill one cache line");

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

int childCountOf(const TreeNode* n) {
    return n->children ? n->children->size() : 0;
}

TreeNode* childAt(const TreeNode* n, int row) {
    TreeChildList* c = n->children;
    if (!c || row < 0 || row >= c->size())
        return nullptr;
    return c->slots()[c->begin + row];
}

int rowOf(const TreeNode* n) {
    return n->slot - n->parent->children->begin;
}

void renumber(TreeChildList* c, int from, int to) {
    TreeNode** s = c->slots();
    for (int i = from; i < to; ++i)
        s[i]->slot = i;
}

// Makes room for at least one more child at the front or at the back.
void growList(TreeNode* parent, bool atFront) {
    TreeChildList* c = parent->children;
    const int size = c->size();
    const int extra = std::max(1, size / 2);
    if (!atFront) {
        const int capacity = c->end + extra;
        void* p = std::realloc(c, sizeof(TreeChildList) + sizeof(TreeNode*) * size_t(capacity));
        if (!p)
            throw std::bad_alloc();
        c = static_cast<TreeChildList*>(p);
        c->capacity = capacity;
        parent->children = c;
        return; // slots unchanged
    }
    const int back = c->capacity - c->end;
    TreeChildList* n = allocList(extra + size + back);
    n->begin = extra;
    n->end = extra + size;
    std::memcpy(n->slots() + n->begin, c->slots() + c->begin, sizeof(TreeNode*) * size_t(size));
    std::free(c);
    parent->children = n;
    renumber(n, n->begin, n->end);
}

// Puts `node` at `row` among the children of `parent`.
void insertChild(TreeNode* parent, TreeNode* node, int row) {
    node->parent = parent;
    if (!parent->children) {
        parent->children = allocList(1);
        parent->children->slots()[0] = node;
        parent->children->end = 1;
        node->slot = 0;
        return;
    }
    TreeChildList* c = parent->children;
    const int size = c->size();
    if (row == size) {
        if (c->end == c->capacity)
            growList(parent, false);
        c = parent->children;
        c->slots()[c->end] = node;
        node->slot = c->end++;
        return;
    }
    if (row == 0) {
        if (c->begin == 0)
            growList(parent, true);
        c = parent->children;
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
    c = parent->children;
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
    TreeChildList* c = parent->children;
    const int size = c->size();
    if (size == 1) {
        std::free(c);
        parent->children = nullptr;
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

bool textLess(const TreeNode* a, const TreeNode* b) {
    if (a->text.constData() == b->text.constData() && a->text.size() == b->text.size())
        return false;
    return CompareNoCase(a->text, b->text) < 0;
}

// Where a child with `node`'s text goes among sorted children: after the
// children with an equal text, so that equal texts keep their insertion order.
int sortedRow(const TreeNode* parent, const TreeNode* node, int from, int to) {
    TreeChildList* c = parent->children;
    if (!c)
        return 0;
    TreeNode** s = c->slots() + c->begin;
    return int(std::upper_bound(s + from, s + to, node, textLess) - s);
}

// Stable sort of a node's children by text; true when anything moved.
bool sortList(TreeNode* parent) {
    TreeChildList* c = parent->children;
    if (!c || c->size() < 2)
        return false;
    TreeNode** first = c->slots() + c->begin;
    TreeNode** last = c->slots() + c->end;
    if (std::is_sorted(first, last, textLess))
        return false;
    // Sort on the first eight folded units of each text held beside the
    // pointer, so that most comparisons touch neither a node nor its text.
    struct Entry {
        quint64 head[2];
        TreeNode* node;
    };
    std::vector<Entry> entries;
    entries.reserve(size_t(last - first));
    for (TreeNode** p = first; p != last; ++p) {
        Entry e{{0, 0}, *p};
        const QString& t = (*p)->text;
        const qsizetype n = qMin<qsizetype>(t.size(), 8);
        for (qsizetype i = 0; i < n; ++i)
            e.head[i / 4] |= quint64(FoldCase(t.at(i).unicode()) & 0xFFFF) << (48 - 16 * (i % 4));
        entries.push_back(e);
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.head[0] != b.head[0])
            return a.head[0] < b.head[0];
        if (a.head[1] != b.head[1])
            return a.head[1] < b.head[1];
        return textLess(a.node, b.node);
    });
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

struct ArchiveTreeModel::Impl {
    TreeNode root; // hidden; its children are the top-level nodes
    NodePool pool;
    MessageIndex messages;
    QHash<QString, TreeNode*> otherByKey;
    QHash<const TreeNode*, OtherKeyEntry> otherOf;
    qint64 count = 0;
    bool bulk = false;
    std::vector<TreeNode*> pendingSorts;
    std::vector<QColor> palette{QColor()}; // index 0: no colour of its own
    QHash<quint64, quint16> paletteByRgba;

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

    // Destroys a detached subtree and drops its keys.
    void destroySubtree(TreeNode* top) {
        std::vector<TreeNode*> stack{top};
        while (!stack.empty()) {
            TreeNode* n = stack.back();
            stack.pop_back();
            if (TreeChildList* c = n->children) {
                TreeNode** s = c->slots();
                stack.insert(stack.end(), s + c->begin, s + c->end);
                std::free(c);
                n->children = nullptr;
            }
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
            pool.release(n, index);
            --count;
        }
    }

    // Destroys every node without touching the key tables one by one.
    void destroyAll() {
        std::vector<TreeNode*> stack;
        auto pushChildren = [&stack](TreeNode* n) {
            if (TreeChildList* c = n->children) {
                TreeNode** s = c->slots();
                stack.insert(stack.end(), s + c->begin, s + c->end);
                std::free(c);
                n->children = nullptr;
            }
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
// key kind is OtherKey and `key` holds it.
TreeNode* ArchiveTreeModel::insertNode(TreeNode* parent, bool first, int kind, qint32 kod,
                                       const QString& key, const QString& text, int image,
                                       int selectedImage) {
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
    n->text = text;
    n->kind = quint32(kind);
    n->kod = quint32(kind != OtherKey ? kod : 0);
    n->image = imageByte(image);
    n->selectedImage = imageByte(selectedImage);
    n->depth = parent == &d->root ? 0 : parent->depth + 1;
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
            row = sortedRow(parent, n, 0, size);
        }
    }
    if (d->bulk) {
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
    return insertNode(&d->root, false, kind, kod, key, text, image, selectedImage);
}

TreeNode* ArchiveTreeModel::addLastChild(Node* parent, const QString& key, const QString& text,
                                         int image, int selectedImage) {
    qint32 kod;
    const int kind = kindOfKey(key, &kod);
    return insertNode(parent, false, kind, kod, key, text, image, selectedImage);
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
    return insertNode(sibling->parent, true, kind, kod, key, text, image, selectedImage);
}

TreeNode* ArchiveTreeModel::addFirstSibling(const QString& siblingKey, const QString& key,
                                            const QString& text, int image, int selectedImage) {
    return addFirstSibling(find(siblingKey), key, text, image, selectedImage);
}

TreeNode* ArchiveTreeModel::addLastChild(Node* parent, QChar prefix, qint32 kod,
                                         const QString& text, int image, int selectedImage) {
    const quint8 kind = kindOfPrefix(prefix);
    if (kind == OtherKey || kod < 0 || kod > MaxKod)
        return addLastChild(parent, kodKey(prefix, kod), text, image, selectedImage);
    return insertNode(parent, false, kind, kod, QString(), text, image, selectedImage);
}

TreeNode* ArchiveTreeModel::addFirstSibling(Node* sibling, QChar prefix, qint32 kod,
                                            const QString& text, int image, int selectedImage) {
    const quint8 kind = kindOfPrefix(prefix);
    if (kind == OtherKey || kod < 0 || kod > MaxKod)
        return addFirstSibling(sibling, kodKey(prefix, kod), text, image, selectedImage);
    if (!sibling)
        return nullptr;
    return insertNode(sibling->parent, true, kind, kod, QString(), text, image, selectedImage);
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

const QString& ArchiveTreeModel::text(const Node* node) const {
    static const QString empty;
    return node ? node->text : empty;
}

void ArchiveTreeModel::setText(Node* node, const QString& text) {
    if (!node || node == &d->root)
        return;
    node->text = text;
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
    if (row > 0 && textLess(node, childAt(parent, row - 1)))
        dest = sortedRow(parent, node, 0, row);
    else if (row + 1 < size && textLess(childAt(parent, row + 1), node))
        dest = sortedRow(parent, node, row + 1, size);
    if (dest == row)
        return;
    const QModelIndex pi = parent == &d->root ? QModelIndex() : indexOf(parent);
    beginMoveRows(pi, row, row, pi, dest);
    takeChild(parent, row);
    insertChild(parent, node, dest > row ? dest - 1 : dest);
    endMoveRows();
}

int ArchiveTreeModel::image(const Node* node) const {
    return node ? node->image : 0;
}

int ArchiveTreeModel::selectedImage(const Node* node) const {
    return node ? node->selectedImage : 0;
}

void ArchiveTreeModel::setImages(Node* node, int image, int selectedImage) {
    if (!node || node == &d->root)
        return;
    node->image = imageByte(image);
    node->selectedImage = imageByte(selectedImage);
    if (!d->bulk) {
        const QModelIndex index = indexOf(node);
        Q_EMIT dataChanged(index, index, {Qt::DecorationRole});
    }
}

QColor ArchiveTreeModel::foreground(const Node* node) const {
    return node ? d->palette[node->colour] : QColor();
}

void ArchiveTreeModel::setForeground(Node* node, const QColor& colour) {
    if (!node || node == &d->root)
        return;
    node->colour = d->paletteIndex(colour);
    if (!d->bulk) {
        const QModelIndex index = indexOf(node);
        Q_EMIT dataChanged(index, index, {Qt::ForegroundRole});
    }
}

TreeNode* ArchiveTreeModel::tag(const Node* node) const {
    return node ? node->tag : nullptr;
}

void ArchiveTreeModel::setTag(Node* node, Node* tag) {
    if (node && node != &d->root)
        node->tag = tag;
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
    TreeChildList* c = node->children;
    if (!c || c->size() < 2 || std::is_sorted(c->slots() + c->begin, c->slots() + c->end, textLess))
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
    sortList(node);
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
    auto sortSome = [&lists, &nextList] {
        for (size_t i; (i = nextList.fetch_add(1)) < lists.size();)
            sortList(lists[i]);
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
        return n->text;
    case Qt::DecorationRole: {
        const QIcon& icon = TreeIcon(n->image, n->selectedImage);
        return icon.isNull() ? QVariant() : QVariant(icon);
    }
    case Qt::ForegroundRole:
        return n->colour ? QVariant(d->palette[n->colour]) : QVariant();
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
