// libdeflate's compressor and decompressor, owned: whole buffers at once, about twice as fast
// as zlib at the same ratio. The engines use it where a whole piece fits in memory (a ZIP
// member or a piece of one, a CAB data block) and zlib for streams.
#pragma once

#include <libdeflate.h>

#include <memory>
#include <new>

namespace mizuru::plugin {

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
    DeflateCompressor compressor(libdeflate_alloc_compressor(level));
    if (!compressor) throw std::bad_alloc();
    return compressor;
}

inline DeflateDecompressor newDeflateDecompressor() {
    DeflateDecompressor decompressor(libdeflate_alloc_decompressor());
    if (!decompressor) throw std::bad_alloc();
    return decompressor;
}

}  // namespace mizuru::plugin
