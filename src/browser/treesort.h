#pragma once
// Ordering the children of the tree's nodes by their texts, in the dictionary
// order of SortOrder: finding a new child's sorted place, checking an order
// and sorting a list of children, also many lists at once on several threads.

#include "browser/treenode.h"

#include <QString>
#include <vector>

namespace quellary {

class MessageStore;

namespace tree {

// Where the nodes' texts are: what comparing two nodes' texts needs. A node's
// text is the label of its row of `store` or its entry of `texts`.
struct TextSource {
    const std::vector<QString>& texts;
    const MessageStore& store;
};

// Three-way comparison of two nodes' texts in SortOrder, as
// CompareForSorting compares two strings.
int compareTexts(const TextSource& source, const TreeNode* a, const TreeNode* b);

// Where a child with `node`'s text goes among the sorted children of `parent`
// in rows [from, to): after the children with an equal text, so that equal
// texts keep their insertion order.
int sortedRow(const TextSource& source, const TreeNode* parent, const TreeNode* node, int from,
              int to);

bool isSortedList(const TextSource& source, const TreeNode* parent);

// Stable sort of a node's children by text; true when anything moved.
bool sortList(const TextSource& source, TreeNode* parent);

// Sorts the children of each of `parents`. Each list is sorted on its own and
// touches only its own children, so many lists are shared out among the
// processor's cores; nothing else may use the tree or its texts meanwhile.
void sortLists(const TextSource& source, const std::vector<TreeNode*>& parents);

} // namespace tree

} // namespace quellary
