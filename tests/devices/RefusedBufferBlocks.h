// Refuses the buffer blocks that device pools allocate, so that tests reach the paths of a
// failed allocation. Only blocks of the pools are affected (they alone use the aligned,
// non-throwing new).
#pragma once

#include <atomic>

namespace vantrel::test {

// -1: every block is allocated; n >= 0: n more blocks are, then every one is refused.
extern std::atomic<int> blocksBeforeRefusal;

// Refuses the buffer blocks after the next `allowed` ones while it lives.
class RefusedBufferBlocks {
public:
    explicit RefusedBufferBlocks(int allowed) { blocksBeforeRefusal = allowed; }
    ~RefusedBufferBlocks() { blocksBeforeRefusal = -1; }
    RefusedBufferBlocks(const RefusedBufferBlocks&) = delete;
    RefusedBufferBlocks& operator=(const RefusedBufferBlocks&) = delete;
};

} // namespace vantrel::test
