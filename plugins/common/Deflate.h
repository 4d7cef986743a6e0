// libdeflate's compressor and decompressor, owned: whole buffers at once, about twice as fast
// as zlib at the same ratio. The engines use it where a whole piece fits in memory (a ZIP
// member or a piece of one, a CAB data block) and zlib for streams.
#pragma once

#include <libdeflate.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>

#include "plugins/common/ByteBuffer.h"
#include "plugins/common/DeflateBlocks.h"
#include "plugins/common/HugePages.h"

namespace mizuru::plugin {

// A compressor's state is 200 KiB (level 1) to over half a MiB, and its hash tables are all
// written when it starts: about 90 page faults for one small file at level 6, as much as the
// rest of a small packing command. In huge pages it costs one. The decompressor's state
// (about 10 KiB) and everything smaller stay ordinary memory.
inline void *allocateDeflateState(std::size_t bytes) {
    return bytes >= 128 * 1024 ? allocateInHugePages(bytes) : std::malloc(bytes);
}

// libdeflate's allocator is one setting for the whole library (its copy inside each archiver
// library, the shared one elsewhere); set once, before our first state is allocated. Both
// kinds of block are released with free().
inline void useDeflateStateAllocator() {
    static std::once_flag once;
    std::call_once(
        once, [] { libdeflate_set_memory_allocator(allocateDeflateState, [](void *block) { std::free(block); }); });
}

struct DeflateCompressorFree {
    void operator()(libdeflate_compressor *compressor) const noexcept { libdeflate_free_compressor(compressor); }
};
struct DeflateDecompressorFree {
    void operator()(libdeflate_decompressor *decompressor) const noexcept {
        libdeflate_free_decompressor(decompressor);
    }
};
using DeflateCompressor = std::unique_ptr<libdeflate_compressor, DeflateCompressorFree>;
using DeflateDecompressor = std::unique_ptr<libdeflate_decompressor, DeflateDecompressorFree>;

// Level 1 (fastest) to 12 (smallest); throws std::bad_alloc.
inline DeflateCompressor newDeflateCompressor(int level) {
    useDeflateStateAllocator();
    DeflateCompressor compressor(libdeflate_alloc_compressor(level));
    if (!compressor) throw std::bad_alloc();
    return compressor;
}

inline DeflateDecompressor newDeflateDecompressor() {
    useDeflateStateAllocator();
    DeflateDecompressor decompressor(libdeflate_alloc_decompressor());
    if (!decompressor) throw std::bad_alloc();
    return decompressor;
}

// Compresses data[0, size) into out from `at` on (out resized to fit) as one raw deflate stream
// that every inflater reads, libmspack's included: libdeflate's output with its empty distance
// codes completed (DeflateBlocks.h). Returns the stream's end in out, 0 if it failed.
inline std::size_t deflateForEveryReader(libdeflate_compressor *compressor, const unsigned char *data, std::size_t size,
                                         ByteBuffer &out, std::size_t at) {
    out.resize(at + libdeflate_deflate_compress_bound(compressor, size));
    const std::size_t written = libdeflate_deflate_compress(compressor, data, size, out.data() + at, out.size() - at);
    if (written == 0) return 0;
    return completeEmptyDistanceCodes(out, at, at + written);
}

}  // namespace mizuru::plugin
