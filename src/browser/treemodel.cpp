/*
 * Presents the archive tree to Qt views as a one-column item model over pooled nodes, whose
 * pointers travel inside the model indexes. A node is found through its key, either packed into a
 * number when it is a message key or kept as text, and a key already in the tree is refused. Edits
 * normally announce themselves to the views row by row. Between beginBulk() and endBulk() one
 * model reset covers them all, and sorting waits for the end. Clearing outside a bulk build swaps
 * the whole state for an empty one, and the old state is destroyed later, a smaller one on a
 * thread.
 */
#include "browser/treemodel.h"

#include "archive/archive.h"
#include "browser/messageindex.h"
#include "browser/messagestore.h"
#include "browser/nodepool.h"
#include "browser/treeimages.h"
#include "browser/treenode.h"
#include "browser/treesort.h"

#include <QIcon>
#include <QPersistentModelIndex>
#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quellary {

using namespace tree;

namespace {

constexpr quint32 MaxDepth = (1u << 24) - 1; // deeper nodes all read as this depth
constexpr quint8 OverflowLook = 255;         // the node's look is kept in a table of its own
constexpr qint64 SmallTreeNodes = 1 << 17;   // a cleared tree of fewer is freed on a thread

// What is remembered of a node whose key has no packed form: the key itself and the node's pool
// index, which the pool wants back on release. For message keys the message index supplies that
// number.
struct OtherKeyEntry {
    QString key;
    quint32 index;
};

} // namespace

// A node's images and text colour (an index into the model's palette).
struct Look {
    // Nodes hold a one-byte index to a shared Look rather than these four bytes. Images 7 and 8
    // with the default colour pack to 7 + 8 * 256 = 2055.
    quint8 image = 0;
    quint8 selectedImage = 0;
    quint16 colour = 0; // 0: the view's default
    quint32 packed() const {
        return quint32(image) | quint32(selectedImage) << 8 | quint32(colour) << 16;
    }
};

// Everything that belongs to one tree sits here, so clear() can exchange it in one step and
// another thread can destroy the old one without sharing anything with its successor.
struct ArchiveTreeModel::Impl {
    TreeNode root; // hidden; its children are the top-level nodes
    NodePool pool;
    MessageIndex messages;
    QHash<QString, TreeNode*> otherByKey;
    // The reverse of otherByKey; a node is entered in both tables and leaves both together.
    QHash<const TreeNode*, OtherKeyEntry> otherOf;
    qint64 count = 0;
    bool bulk = false;
    bool quiet = false; // adding rows the views have been told about as a whole
    // Sorted parents whose children got out of order during a bulk build. The node's sortPending
    // flag keeps a parent from being listed twice.
    std::vector<TreeNode*> pendingSorts;
    std::vector<QColor> palette{QColor()}; // index 0: no colour of its own
    QHash<quint64, quint16> paletteByRgba;
    MessageStore store;
    std::vector<QString> texts; // the texts of nodes that are not store labels
    // Positions in `texts` given up by destroyed nodes, for addText() to hand out again.
    std::vector<quint32> freeTexts;
    QHash<const TreeNode*, TreeNode*> tags;
    std::vector<Look> looks{Look()};
    QHash<quint32, quint8> lookByPacked;
    QHash<const TreeNode*, Look> overflowLooks;   // nodes beyond the 255 looks of the table
    // Storing packed + 1 keeps the look that packs to 0 from matching an entry that was never
    // filled.
    std::pair<quint32, quint8> lastLooks[8] = {}; // (packed + 1, index), by the low bits

    TextSource textSource() const { return {texts, store}; }

    // Equal colours share one palette entry, so a node's look needs a 16-bit index only. An
    // invalid colour means the view's default and takes index 0.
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
    // Finds the look's index in the small cache first, then in the hash, then by adding it to the
    // table. Indexes 0 to 254 can be table entries; 255 marks a node whose look is stored per
    // node. Change a look through here, so that the byte in the node and overflowLooks stay in
    // step.
    void setLook(TreeNode* n, const Look& look) {
        const quint32 packed = look.packed();
        // Folds the three parts of the look into one of eight slots: 2055 is 0x0807, and 0x0807 ^
        // 0x08 ends in binary 111, so slot 7. A collision merely replaces the entry.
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
        // A node that returns to a shared look must give up its own entry, or the entry would
        // outlive its use.
        if (n->look == OverflowLook && index != OverflowLook)
            overflowLooks.remove(n);
        if (index == OverflowLook)
            overflowLooks.insert(n, look);
        n->look = index;
    }

    // Returns the position that the node keeps in `ref`. A position has one owner, which is why
    // setText() may overwrite it in place.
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
        // For a stored node `ref` is a row of the message store, not a position in `texts`, so
        // there is nothing to give back. Otherwise the text is emptied at once and its position
        // becomes reusable.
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
        // An explicit stack replaces recursion, because a long reply chain can nest deeper than
        // the call stack allows. The children are pushed before their parent drops its list and is
        // released.
        std::vector<TreeNode*> stack{top};
        while (!stack.empty()) {
            TreeNode* n = stack.back();
            stack.pop_back();
            forEachChild(n, [&stack](TreeNode* c) { stack.push_back(c); });
            dropChildren(n);
            // A node waiting to be sorted has to leave the list here, otherwise endBulk() would
            // write to a node already released.
            if (n->sortPending) {
                const auto it = std::find(pendingSorts.begin(), pendingSorts.end(), n);
                if (it != pendingSorts.end())
                    pendingSorts.erase(it);
            }
            quint32 index = 0;
            // Removing the key also yields the pool index that release() needs, from the message
            // index or from the saved entry.
            if (n->kind != OtherKey) {
                messages.erase(MessageIndex::packKey(quint8(n->kind), qint32(n->number)), &index);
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
        // Runs the node destructors one by one but gives the memory back in one releaseAll(), and
        // empties the tables whole. The root survives with no children and `bulk` is untouched, so
        // a build in progress can go on with the same Impl.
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
        // Entry 0 stays, since index 0 has to keep meaning "no colour of its own"; `looks` below
        // keeps its default entry for the same reason.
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
        // The cache must go together with `looks`: a remembered index would otherwise point past
        // the shortened table.
        std::fill(std::begin(lastLooks), std::end(lastLooks), std::pair<quint32, quint8>());
        count = 0;
    }
};

ArchiveTreeModel::ArchiveTreeModel(QObject* parent)
    : QAbstractItemModel(parent), d(std::make_unique<Impl>()) {}

// Joins the releasing thread first, as destroying a joinable std::thread ends the program. After
// that come the tree cleared last, if it is still held, and the current one.
ArchiveTreeModel::~ArchiveTreeModel() {
    waitReleased();
    if (cleared_)
        cleared_->destroyAll();
    d->destroyAll();
}

// --- Adding nodes ----------------------------------------------------------

static quint8 imageByte(int image) {
    // Looks have one byte per image, so a position outside 0 to 255, such as 300, becomes 0.
    return image >= 0 && image <= 255 ? quint8(image) : 0;
}

// Common insertion. `kind` and `kod` describe a message key; for any other
// key kind is OtherKey and `key` holds it. The text is `text`, or the label of
// store row `row` when `text` is nullptr.
TreeNode* ArchiveTreeModel::insertNode(TreeNode* parent, bool first, int kind, qint32 kod,
                                       const QString& key, const QString* text, quint32 storeRow,
                                       int image, int selectedImage) {
    // A null parent or a key already in the tree returns nullptr before anything is allocated, so
    // a refused insertion leaves no trace.
    if (!parent)
        return nullptr;
    const quint32 packed = MessageIndex::packKey(quint8(kind), kod);
    size_t slot = 0;
    if (kind != OtherKey) {
        // The slot stays good for put() further down only while nothing else changes the message
        // index in between.
        slot = d->messages.slotFor(packed); // one probe for the test and the insertion
        if (d->messages.holds(slot, packed))
            return nullptr;
    } else if (d->otherByKey.contains(key)) {
        return nullptr;
    }
    quint32 index;
    TreeNode* n = d->pool.allocate(&index);
    // The text has to be in place before the row is chosen, because sortedRow() compares the new
    // node by its text.
    if (text) {
        n->ref = d->addText(*text);
    } else {
        n->stored = 1;
        n->ref = storeRow;
    }
    n->kind = quint32(kind);
    n->number = quint32(kind != OtherKey ? kod : 0);
    d->setLook(n, Look{imageByte(image), imageByte(selectedImage), 0});
    // Top-level nodes have depth 0 and their children 1. The value is set once, at insertion, from
    // the parent's.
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
    // Under a sorted parent the sort order decides the row and `first` has no effect. During a
    // bulk build the node just goes last and the parent is noted for sorting.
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
    // Without row signals here, the views learn of the node from the reset around the bulk build
    // or from the single insertion that addLastChildren() announced. Otherwise beginInsertRows()
    // must come before the child list changes, as Qt requires.
    if (d->bulk || d->quiet) {
        insertChild(parent, n, row);
    } else {
        beginInsertRows(parent == &d->root ? QModelIndex() : indexOf(parent), row, row);
        insertChild(parent, n, row);
        endInsertRows();
    }
    return n;
}

// The result of parseMessageKey() is not looked at: the presets, OtherKey and 0, are the answer
// wherever it leaves them alone.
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

// An unknown parent key adds nothing: find() gives nullptr, which insertNode() refuses.
TreeNode* ArchiveTreeModel::addLastChild(const QString& parentKey, const QString& key,
                                         const QString& text, int image, int selectedImage) {
    return addLastChild(find(parentKey), key, text, image, selectedImage);
}

// The node becomes the first child of the sibling's parent, not the one just before `sibling`.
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
        // Parsing the composed text again picks the table the same way find() does, so the node
        // can be found under that text later.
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

// The node keeps just the row number and text() asks the message store for the label, so the row
// must go on meaning the same message while the node refers to it.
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

// Returns the last node added, or nullptr when no hit had a free key.
TreeNode* ArchiveTreeModel::addLastChildren(Node* parent, QChar prefix,
                                            const std::vector<SearchHit>& hits, int image,
                                            int selectedImage) {
    if (!parent)
        return nullptr;
    TreeNode* last = nullptr;
    // Row by row in these cases: a bulk build sends no row signals, and under a sorted parent the
    // hits may land in scattered rows that no single range describes.
    if (d->bulk || parent->sorted) {
        for (const SearchHit& hit : hits)
            if (TreeNode* n =
                    addLastChild(parent, prefix, hit.number, hit.subject, image, selectedImage))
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
        // Strictly ascending numbers cannot repeat, so the set is filled only at the first break.
        // With 3, 5, 5 the third hit breaks the order, 3 and 5 enter the set, and the second 5 is
        // then skipped.
        if (ascending && i > 0 && hits[i - 1].number >= hit.number) {
            ascending = false;
            for (size_t j = 0; j < i; ++j)
                seen.insert(hits[j].number);
        }
        if (!ascending && !seen.insert(hit.number).second)
            continue;
        quint32 index;
        const bool used = kind != OtherKey && hit.number >= 0 && hit.number <= MaxKod
                              ? d->messages.find(MessageIndex::packKey(kind, hit.number), &index)
                              : d->otherByKey.contains(kodKey(prefix, hit.number));
        if (!used)
            adding.push_back(&hit);
    }
    // With no rows to add, the range below would end before it starts, which beginInsertRows()
    // does not accept.
    if (adding.empty())
        return nullptr;
    // With four children present and three hits to add, the announced rows are 4 to 6.
    const int first = childCountOf(parent);
    beginInsertRows(parent == &d->root ? QModelIndex() : indexOf(parent), first,
                    first + int(adding.size()) - 1);
    // The rows announced must equal the rows added, and insertNode() skips a used key without a
    // word; hence the filtering above. `quiet` stops it from announcing each row a second time.
    d->quiet = true;
    for (const SearchHit* hit : adding)
        last = insertMessage(parent, false, prefix, hit->number, &hit->subject, 0, image,
                             selectedImage);
    d->quiet = false;
    endInsertRows();
    return last;
}

// Numbers and prefixes outside the compact form are looked up by their text, the counterpart of
// what insertMessage() does with them.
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

// Gives -1 for a node with a text of its own, which includes a stored node once setText() has
// changed it.
qint64 ArchiveTreeModel::storedRow(const Node* node) const {
    return node && node->stored ? qint64(node->ref) : -1;
}

void ArchiveTreeModel::reserveMessages(qint64 count) {
    if (count > 0)
        d->messages.reserve(size_t(count));
}

// --- Removing --------------------------------------------------------------

void ArchiveTreeModel::remove(Node* node) {
    // The hidden root cannot be removed. Any other node goes with its whole subtree.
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
    // Destroyed only after endRemoveRows(), so the views have let go of the row while its node
    // still exists.
    d->destroySubtree(node);
}

void ArchiveTreeModel::clear() {
    // The reset is already open and the bulk flag lives in `d`, so the tree is emptied in place; a
    // fresh Impl would forget that a build is running.
    if (d->bulk) {
        d->destroyAll();
        return;
    }
    beginResetModel();
    // Disposes of the tree cleared the time before. The one cleared now is then held in cleared_
    // until the next releaseCleared() or the destructor.
    releaseCleared();
    cleared_ = std::exchange(d, std::make_unique<Impl>());
    endResetModel();
}

void ArchiveTreeModel::releaseCleared() {
    // Assigning to a std::thread that is still joinable ends the program, so an earlier release is
    // waited for.
    waitReleased();
    if (!cleared_)
        return;
    // A large tree is freed at once: the memory it frees is what the next
    // build takes, where freeing it meanwhile would leave the process with
    // room for both trees.
    if (cleared_->count >= SmallTreeNodes) {
        cleared_->destroyAll();
        cleared_.reset();
        return;
    }
    // The thread becomes the sole owner of the old tree. From 131072 nodes on the branch above
    // frees it on the calling thread instead.
    releasing_ = std::thread([gone = std::move(cleared_)] { gone->destroyAll(); });
}

void ArchiveTreeModel::waitReleased() {
    if (releasing_.joinable())
        releasing_.join();
}

// The hidden root is not counted.
qint64 ArchiveTreeModel::nodeCount() const {
    return d->count;
}

// --- Node properties -------------------------------------------------------

QString ArchiveTreeModel::key(const Node* node) const {
    if (!node || node == &d->root)
        return {};
    if (node->kind != OtherKey)
        return kodKey(QChar(KindPrefix[node->kind]), qint32(node->number));
    return d->otherOf.value(node).key;
}

QChar ArchiveTreeModel::keyPrefix(const Node* node) const {
    if (!node || node->kind == OtherKey)
        return QChar();
    return QChar(KindPrefix[node->kind]);
}

// A result of 0 may be a real number or a key of another kind; keyPrefix() tells them apart, being
// null for the latter.
qint32 ArchiveTreeModel::keyKod(const Node* node) const {
    return node && node->kind != OtherKey ? qint32(node->number) : 0;
}

QString ArchiveTreeModel::text(const Node* node) const {
    if (!node || node == &d->root)
        return {};
    return node->stored ? d->store.label(node->ref) : d->texts[node->ref];
}

void ArchiveTreeModel::setText(Node* node, const QString& text) {
    if (!node || node == &d->root)
        return;
    // A node showing a store label switches to a text of its own, and the store's row is left as
    // it was.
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
    // The index holds the present row, so the change is announced before the node may move.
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
    // The other children are still in order, so comparing with the two neighbours shows which side
    // to search. The comparisons are strict, so a node equal to its neighbour stays put.
    if (row > 0 && compareTexts(source, node, childAt(parent, row - 1)) < 0)
        dest = sortedRow(source, parent, node, 0, row);
    else if (row + 1 < size && compareTexts(source, childAt(parent, row + 1), node) < 0)
        dest = sortedRow(source, parent, node, row + 1, size);
    if (dest == row)
        return;
    const QModelIndex pi = parent == &d->root ? QModelIndex() : indexOf(parent);
    beginMoveRows(pi, row, row, pi, dest);
    takeChild(parent, row);
    // Taking the node out shifts the rows behind it up by one. In A, C, E, when C at row 1 becomes
    // F, `dest` is 3 for Qt, but the insertion is at row 2.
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
    // Starts from the present look so that the text colour survives; setForeground() keeps the
    // images in the same way.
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

// The flag on the node must agree with the table, since tag() looks there only when the flag is
// set. A null tag removes the entry.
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

// The model keeps the state and asks the view to follow. During a bulk build only the flag is set,
// to be read later through isExpanded().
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

// Turning sorting off leaves the children in their present order. The root is refused, so
// top-level nodes keep the order in which they were added.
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
    // A list already in order sends no layout signals.
    if (isSortedList(d->textSource(), node))
        return;
    const QList<QPersistentModelIndex> parents{QPersistentModelIndex(indexOf(node))};
    Q_EMIT layoutAboutToBeChanged(parents, QAbstractItemModel::VerticalSortHint);
    QModelIndexList from;
    std::vector<TreeNode*> moved;
    const QModelIndexList persistent = persistentIndexList();
    // Collected before sorting, while the indexes still carry the old rows. Only direct children
    // matter: a deeper node keeps its row within its own parent.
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
    // `from` and `moved` run in parallel, so an index on row 4 whose node sorts first is replaced
    // by one on row 0 with the same node pointer.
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
    // An empty list asks for row -1, and nextSibling() may ask one past the end; both leave the
    // range to childAt().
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

// Rows are not stored in the index's node but worked out when asked, so an index is good until the
// next change of structure. The root gives an invalid index, which is how Qt denotes it.
QModelIndex ArchiveTreeModel::indexOf(const Node* node) const {
    if (!node || !node->parent)
        return {};
    return createIndex(rowOf(node), 0, const_cast<TreeNode*>(node));
}

TreeNode* ArchiveTreeModel::nodeOf(const QModelIndex& index) const {
    // An index of another model, such as a proxy, has its own meaning for the internal pointer and
    // must not be read as a node.
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return static_cast<TreeNode*>(index.internalPointer());
}

// --- Bulk building ---------------------------------------------------------

void ArchiveTreeModel::beginBulk() {
    // Calls do not nest: a second one does nothing, and the first endBulk() closes the build.
    if (d->bulk)
        return;
    beginResetModel();
    d->bulk = true;
}

void ArchiveTreeModel::endBulk() {
    if (!d->bulk)
        return;
    // Sorting happens while the reset is still open, so the views first read the tree in its final
    // order. A parent whose sorting was switched off meanwhile is passed over.
    std::vector<TreeNode*> lists;
    for (TreeNode* n : d->pendingSorts) {
        n->sortPending = 0;
        if (n->sorted)
            lists.push_back(n);
    }
    sortLists(d->textSource(), lists);
    d->pendingSorts.clear();
    d->pendingSorts.shrink_to_fit();
    d->store.dropSortHeads();
    // Cleared before the reset ends, so that a slot answering the reset and changing the tree gets
    // ordinary row signals.
    d->bulk = false;
    endResetModel();
}

bool ArchiveTreeModel::inBulk() const {
    return d->bulk;
}

// --- QAbstractItemModel ----------------------------------------------------

QModelIndex ArchiveTreeModel::index(int row, int column, const QModelIndex& parent) const {
    // Children hang on column 0 alone, the Qt convention for trees; an invalid parent means the
    // hidden root.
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
        // Colour index 0 gives an empty QVariant, which leaves the text colour to the view.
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
