// Compressing a member in pieces that join into one deflate stream, as parallel gzip tools do:
// each piece but the last ends on a byte boundary without ending the stream, so the pieces,
// compressed on different threads, are simply written one after another. A piece starts with an
// empty history (it cannot refer back into the piece before it), which costs a few hundred
// bytes a MiB of ratio.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "plugins/common/ByteBuffer.h"
#include "plugins/common/Deflate.h"

namespace mizuru::zip::detail {

// What one thread needs to compress pieces: libdeflate at the level, and zlib's inflate to find
// where the last block of a piece begins and ends.
class PieceCompressor {
public:
    explicit PieceCompressor(int level);  // 1..9; throws std::bad_alloc
    ~PieceCompressor();
    PieceCompressor(const PieceCompressor &) = delete;
    PieceCompressor &operator=(const PieceCompressor &) = delete;

    // Compresses `size` bytes into `out` (resized to fit). The last piece ends the stream; the
    // others are left open for the next. False when the data could not be compressed (never
    // for valid input; the caller reports an internal error).
    bool compress(const unsigned char *data, std::size_t size, bool last, plugin::ByteBuffer &out);

private:
    // Clears the final-block bit of the complete stream in out[0, size) and appends an empty
    // stored block, so that it ends on a byte boundary and goes on with what follows.
    bool leaveOpen(plugin::ByteBuffer &out, std::size_t size);

    plugin::DeflateCompressor compressor_;
    z_stream inflater_{};
    std::vector<unsigned char> scratch_;
};

}  // namespace mizuru::zip::detail
