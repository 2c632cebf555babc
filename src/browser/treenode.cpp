/*
 * Keeps each node's children in one word: 0 for none, the child's own address with the low bit set
 * for a lone child, or the address of a malloc'd list. A list holds its children in slots begin to
 * end - 1, with room for gaps at both ends, so adding at either end seldom moves others. Each
 * child stores its absolute slot, so every shift of pointers is followed by renumbering the
 * children that moved.
 */
#include "browser/treenode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace quellary::tree {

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

void setList(TreeNode* n, TreeChildList* list) {
    n->children = reinterpret_cast<quintptr>(list);
}

// Makes room for at least one more child at the front or at the back.
void growList(TreeNode* parent, bool atFront) {
    TreeChildList* c = listOf(parent);
    const int size = c->size();
    // Growing by half keeps repeated adds cheap; the minimum of 1 covers small lists. With 4
    // children and end at 4, the new capacity is 6.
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
    // Free slots at the back are carried over, while the new room goes in front. Every child
    // therefore moves to another slot and needs renumbering.
    const int back = c->capacity - c->end;
    TreeChildList* n = allocList(extra + size + back);
    n->begin = extra;
    n->end = extra + size;
    std::memcpy(n->slots() + n->begin, c->slots() + c->begin, sizeof(TreeNode*) * size_t(size));
    std::free(c);
    setList(parent, n);
    renumber(n, n->begin, n->end);
}

} // namespace

// Frees only the list block, never the child nodes; a lone child has no block.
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

void insertChild(TreeNode* parent, TreeNode* node, int row) {
    node->parent = parent;
    if (!parent->children) {
        // The low bit marks a lone child, so nodes must lie at even addresses.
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
        // Growing may have replaced the block, so the old pointer must not be used.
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
    // With begin 2 and row 3, slots 2 to 4 move to 1 to 3 and the new child takes slot 4, which is
    // row 3 from the new begin of 1. A full back also leads here, which saves a reallocation.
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

// Unlinks the child without freeing it or changing its parent and slot. A list that shrinks to one
// child stays a list.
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

} // namespace quellary::tree
