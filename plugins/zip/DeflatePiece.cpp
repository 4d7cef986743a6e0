#include "plugins/zip/DeflatePiece.h"

#include <new>

namespace mizuru::zip::detail {

PieceCompressor::PieceCompressor(int level) : compressor_(plugin::newDeflateCompressor(level)) {}

PieceCompressor::~PieceCompressor() {
    if (!scratch_.empty()) inflateEnd(&inflater_);
}

bool PieceCompressor::compress(const unsigned char *data, std::size_t size, bool last, plugin::ByteBuffer &out) {
    // Room for the stream, and for the empty stored block that leaves it open.
    out.resize(libdeflate_deflate_compress_bound(compressor_.get(), size) + 8);
    const std::size_t written = libdeflate_deflate_compress(compressor_.get(), data, size, out.data(), out.size());
    if (written == 0) return false;
    if (last) {
        out.resize(written);
        return true;
    }
    return leaveOpen(out, written);
}

bool PieceCompressor::leaveOpen(plugin::ByteBuffer &out, std::size_t size) {
    // Walk the blocks with zlib's inflate, which stops at every block boundary when asked
    // (Z_BLOCK) and tells how many bits of the last byte it read are still unused. Set up on
    // first use: a file of one piece never needs it.
    if (scratch_.empty()) {
        scratch_.resize(64 * 1024);  // first: the destructor ends the inflater when it is there
        if (inflateInit2(&inflater_, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
    }
    inflateReset(&inflater_);
    inflater_.next_in = out.data();
    inflater_.avail_in = static_cast<uInt>(size);
    uint64_t lastBlockBit = 0;  // where the header of the block being read began
    while (true) {
        inflater_.next_out = scratch_.data();
        inflater_.avail_out = static_cast<uInt>(scratch_.size());
        const int rc = inflate(&inflater_, Z_BLOCK);
        if (rc != Z_OK) return false;                    // the stream ended (or broke) before a boundary was seen
        if ((inflater_.data_type & 128) == 0) continue;  // the scratch output filled up
        const uint64_t bit = (size - inflater_.avail_in) * uint64_t{8} - (inflater_.data_type & 63);
        if ((inflater_.data_type & 64) == 0) {
            lastBlockBit = bit;  // a block ended; the next one begins here
            continue;
        }
        // The last block ended `unused` bits before the end of the data (zero padding).
        if (inflater_.avail_in != 0) return false;
        const unsigned unused = static_cast<unsigned>(size * 8 - bit);
        out[lastBlockBit / 8] &= static_cast<unsigned char>(~(1u << (lastBlockBit % 8)));
        // An empty stored block: three header bits (not final, type 0), padding to the byte
        // boundary, then length 0 and its complement. The header goes into the padding when
        // three bits are left there, else into one more byte.
        if (unused < 3) out[size++] = 0;
        for (unsigned char byte : {0x00, 0x00, 0xFF, 0xFF}) out[size++] = byte;
        break;
    }
    out.resize(size);
    return true;
}

}  // namespace mizuru::zip::detail
