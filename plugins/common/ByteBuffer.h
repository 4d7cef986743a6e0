// A byte vector whose resize() leaves new bytes uninitialised: for buffers that are filled
// right after (read into, decoded into), so that growing one does not write every byte twice.
#pragma once

#include <sys/mman.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace mizuru::plugin {

template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    T *allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kHuge) return std::allocator<T>::allocate(n);
        // Large buffers in huge pages where the system offers them: a fresh page costs a
        // fault, and a virtual machine makes faults dear.
        void *p = std::aligned_alloc(kHuge, (bytes + kHuge - 1) / kHuge * kHuge);
        if (!p) throw std::bad_alloc();
        ::madvise(p, bytes, MADV_HUGEPAGE);
        return static_cast<T *>(p);
    }
    void deallocate(T *p, std::size_t n) {
        if (n * sizeof(T) < kHuge)
            std::allocator<T>::deallocate(p, n);
        else
            std::free(p);
    }
    static constexpr std::size_t kHuge = 2 * 1024 * 1024;
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    using std::allocator<T>::allocator;
    template <class U>
    void construct(U *place) noexcept {
        ::new (static_cast<void *>(place)) U;  // default-initialised: no zeroing
    }
    template <class U, class... Args>
    void construct(U *place, Args &&...args) {
        ::new (static_cast<void *>(place)) U(std::forward<Args>(args)...);
    }
};

using ByteBuffer = std::vector<unsigned char, DefaultInitAllocator<unsigned char>>;

}  // namespace mizuru::plugin
