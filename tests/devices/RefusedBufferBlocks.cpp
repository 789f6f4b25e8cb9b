#include "RefusedBufferBlocks.h"

#include <new>

namespace vantrel::test {

std::atomic<int> blocksBeforeRefusal{-1};

} // namespace vantrel::test

// The devices take their buffer blocks from their pools with the aligned, non-throwing new:
// this one refuses them while a test asks for it and otherwise passes them on.
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    int left = vantrel::test::blocksBeforeRefusal.load();
    while (left >= 0) {
        if (left == 0)
            return nullptr;
        if (vantrel::test::blocksBeforeRefusal.compare_exchange_weak(left, left - 1))
            break;
    }
    try {
        return ::operator new(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
