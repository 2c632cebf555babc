#include "browser/nodepool.h"

namespace quellary {

// Chunks are aligned to a cache line, so that no node straddles two.
void NodePool::addChunk() {
    void* p = ::operator new(sizeof(TreeNode) << ChunkShift, std::align_val_t(64));
    chunks_.push_back(static_cast<TreeNode*>(p));
}

void NodePool::releaseAll() {
    for (TreeNode* chunk : chunks_)
        ::operator delete(chunk, std::align_val_t(64));
    chunks_.clear();
    free_.clear();
    free_.shrink_to_fit();
    used_ = 0;
}

} // namespace quellary
