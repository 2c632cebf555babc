#pragma once
// The storage of the archive tree's nodes: a node of 32 bytes and its list of
// children, with the operations that place, take and walk children. A node
// with one child points at it directly (a tagged pointer); a node with more
// holds a buffer with room at both ends. Nothing here knows keys, texts or the
// item model.

#include <QtGlobal>

namespace quellary {

// Key kinds. Message keys ("C0001234") are stored as kind + number and never
// as strings; every other key lives in a hash of its own.
enum KeyKind : quint8 { OtherKey = 0, ThreadKey, DateKey, AuthorKey, ResultKey, KindCount };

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
    quint32 number : 24;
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
        : number(0), kind(OtherKey), expanded(0), sorted(0), sortPending(0), stored(0), tagged(0),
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

namespace tree {

inline bool hasLoneChild(const TreeNode* n) {
    return n->children & 1;
}
inline TreeNode* loneChild(const TreeNode* n) {
    return reinterpret_cast<TreeNode*>(n->children & ~quintptr(1));
}
// The list of a node with children but not a lone one.
inline TreeChildList* listOf(const TreeNode* n) {
    return reinterpret_cast<TreeChildList*>(n->children);
}

inline int childCountOf(const TreeNode* n) {
    if (!n->children)
        return 0;
    return hasLoneChild(n) ? 1 : listOf(n)->size();
}

inline TreeNode* childAt(const TreeNode* n, int row) {
    if (!n->children)
        return nullptr;
    if (hasLoneChild(n))
        return row == 0 ? loneChild(n) : nullptr;
    TreeChildList* c = listOf(n);
    if (row < 0 || row >= c->size())
        return nullptr;
    return c->slots()[c->begin + row];
}

inline int rowOf(const TreeNode* n) {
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
void dropChildren(TreeNode* n);
// Gives the children in slots [from, to) of `c` their slot numbers.
void renumber(TreeChildList* c, int from, int to);
// Puts `node` at `row` among the children of `parent`.
void insertChild(TreeNode* parent, TreeNode* node, int row);
// Takes the child at `row` out of `parent`'s list (the node itself stays).
void takeChild(TreeNode* parent, int row);

} // namespace tree

} // namespace quellary
