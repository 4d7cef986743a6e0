// The blocks of a raw deflate stream, walked without decoding the data: where a block's header
// lies, and a rewrite of the headers an inflater may refuse.
//
// RFC 1951 lets a block that holds only literals say so with a distance code of no codes at all
// (one code length, zero), and libdeflate writes exactly that. zlib, 7-Zip and unzip read it;
// libmspack (cabextract's library) builds a decoding table for every distance code and refuses
// one that does not fill its table, so the MSZIP block fails with "decompression error". zlib
// writes two one-bit distance codes in that case, which every inflater reads.
#pragma once

#include <cstddef>

#include "plugins/common/ByteBuffer.h"

namespace mizuru::plugin {

// Rewrites each dynamic block of the complete raw deflate stream buffer[begin, end) whose
// distance code is empty so that it has two distance codes of one bit (unused, as before): its
// header is encoded again, the block's data and the other blocks are kept bit for bit, and the
// stream decodes to the same bytes. Returns the stream's new end (`buffer` is resized when the
// stream grows past its size), or 0 when buffer[begin, end) is no complete deflate stream. Only
// the blocks before the last are decoded when no header changes, the costs of about a fast
// inflater's time for them.
std::size_t completeEmptyDistanceCodes(ByteBuffer &buffer, std::size_t begin, std::size_t end);

}  // namespace mizuru::plugin
