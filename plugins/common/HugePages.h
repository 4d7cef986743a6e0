// Large blocks in huge pages where the system offers them. A fresh 4 KiB page costs a page
// fault when it is first written, and a virtual machine makes faults dear (on our 2-core test
// machine one costs about 10 microseconds); a block written in full is cheaper as one 2 MiB
// page. Where the system gives no huge page the block is ordinary memory.
#pragma once

#include <sys/mman.h>

#include <cstdlib>

namespace mizuru::plugin {

constexpr std::size_t kHugePage = 2 * 1024 * 1024;

// A block of at least `bytes`, aligned and rounded up to whole huge pages; freed with
// std::free. nullptr when memory is short.
inline void *allocateInHugePages(std::size_t bytes) noexcept {
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void *block = std::aligned_alloc(kHugePage, rounded);
    if (block) ::madvise(block, rounded, MADV_HUGEPAGE);
    return block;
}

}  // namespace mizuru::plugin
