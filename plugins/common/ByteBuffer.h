// A byte vector whose resize() leaves new bytes uninitialised: for buffers that are filled
// right after (read into, decoded into), so that growing one does not write every byte twice.
#pragma once

#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "plugins/common/HugePages.h"

namespace mizuru::plugin {

template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    T *allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kHugePage) return std::allocator<T>::allocate(n);
        void *p = allocateInHugePages(bytes);
        if (!p) throw std::bad_alloc();
        return static_cast<T *>(p);
    }
    void deallocate(T *p, std::size_t n) {
        if (n * sizeof(T) < kHugePage)
            std::allocator<T>::deallocate(p, n);
        else
            std::free(p);
    }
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
