/*
 * Orders children by text, taken unit by unit from the message store or as a string from the text
 * table. compareTexts is the shared order: sortedRow searches by it, isSortedList checks by it,
 * and sortList falls back on it when two packed heads tie. sortLists hands out whole lists to
 * threads through one atomic counter, and sortList then rewrites the child slots of the list it
 * was given.
 */
#include "browser/treesort.h"

#include "browser/messagestore.h"
#include "text/casefold.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

namespace quellary::tree {

namespace {

// The UTF-16 units of a node's text one by one, whether it has a string of its
// own or the label of a store row. Runs on sorting threads, so it only reads:
// constData(), unlike utf16(), never reallocates a string that wraps a literal.
class NodeUnits {
public:
    NodeUnits(const TextSource& source, const TreeNode* n) {
        if (n->stored) {
            label_.emplace(source.store, n->ref);
        } else {
            const QString& t = source.texts[n->ref];
            p_ = reinterpret_cast<const char16_t*>(t.constData());
            end_ = p_ + t.size();
        }
    }
    // Returns false at the end of the text; label_ being set decides which of the two sources is
    // read.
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

} // namespace

int compareTexts(const TextSource& source, const TreeNode* a, const TreeNode* b) {
    // The same source and the same ref mean the same text, so no unit needs reading.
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

int sortedRow(const TextSource& source, const TreeNode* parent, const TreeNode* node, int from,
              int to) {
    if (!parent->children || from >= to)
        return from;
    // Since from < to, the range here is the lone child's row 0; an equal text gives 1, after it.
    if (hasLoneChild(parent))
        return compareTexts(source, node, loneChild(parent)) < 0 ? 0 : 1;
    TreeChildList* c = listOf(parent);
    TreeNode** s = c->slots() + c->begin;
    // Rows [from, to) must already be sorted. Subtracting s, which points at row 0, gives a row
    // and not a slot: with begin 3, a place at slot 5 is row 2.
    return int(std::upper_bound(s + from, s + to, node,
                                [&source](const TreeNode* a, const TreeNode* b) {
                                    return compareTexts(source, a, b) < 0;
                                }) -
               s);
}

bool isSortedList(const TextSource& source, const TreeNode* parent) {
    // This also keeps listOf away from a lone child's tagged pointer.
    if (childCountOf(parent) < 2)
        return true;
    TreeChildList* c = listOf(parent);
    return std::is_sorted(
        c->slots() + c->begin, c->slots() + c->end,
        [&source](const TreeNode* a, const TreeNode* b) { return compareTexts(source, a, b) < 0; });
}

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
    // The first differing head word decides; equal heads prove nothing about the rest, so the full
    // texts are compared.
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
        // Only a strictly smaller text breaks the order: a, b, b stays sorted, while b, a does
        // not.
        if (sorted && !entries.empty() && less(e, entries.back()))
            sorted = false;
        entries.push_back(e);
    }
    if (sorted)
        return false;
    std::stable_sort(entries.begin(), entries.end(), less);
    for (size_t i = 0; i < entries.size(); ++i)
        first[i] = entries[i].node;
    // The pointers moved but each node still holds its old slot, from which rowOf computes the
    // row.
    renumber(c, c->begin, c->end);
    return true;
}

void sortLists(const TextSource& source, const std::vector<TreeNode*>& parents) {
    // fetch_add gives each index to one thread, so a parent listed twice could be sorted by two
    // threads at once.
    std::atomic<size_t> nextList{0};
    auto sortSome = [&parents, &nextList, &source] {
        for (size_t i; (i = nextList.fetch_add(1)) < parents.size();)
            sortList(source, parents[i]);
    };
    // hardware_concurrency may return 0, which becomes 1. With 8 cores the clamp gives 4: three
    // workers plus the calling thread.
    const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    const unsigned workers = parents.size() < 64 ? 0u : cores - 1;
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w)
        threads.emplace_back(sortSome);
    sortSome();
    // The threads use this function's locals by reference, so they must finish before it returns.
    for (std::thread& t : threads)
        t.join();
}

} // namespace quellary::tree
