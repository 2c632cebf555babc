#pragma once
// The tree's nodes live in chunks of 4096 and are addressed by a 32-bit
// number, which the message index stores instead of a pointer. Freed numbers
// are reused.

#include "browser/treenode.h"

#include <new>
#include <vector>

namespace quellary {

class NodePool {
public:
    static constexpr int ChunkShift = 12;
    static constexpr quint32 ChunkMask = (1u << ChunkShift) - 1;

    NodePool() = default;
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;
    ~NodePool() { releaseAll(); }

    TreeNode* at(quint32 index) const { return chunks_[index >> ChunkShift] + (index & ChunkMask); }

    TreeNode* allocate(quint32* index) {
        quint32 i;
        if (!free_.empty()) {
            i = free_.back();
            free_.pop_back();
        } else {
            if ((used_ >> ChunkShift) == chunks_.size())
                addChunk();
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
    void releaseAll();

private:
    void addChunk();

    std::vector<TreeNode*> chunks_;
    std::vector<quint32> free_;
    quint32 used_ = 0;
};

} // namespace quellary
