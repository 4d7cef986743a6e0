/*
 * Decodes one member's data from the archive descriptor into a sink, and offers two quick looks at
 * the data that decode nothing. In decodePayload a DataReader delivers the member's range in
 * pieces, the gzip or bzip2 loop expands them unless the member is stored, and CheckedOutput
 * counts the result against the header's original size while passing it on. Bytes reach the sink
 * before the final checks have run, so its content counts as good only once decodePayload has
 * returned.
 */
#include "plugins/bga/Payload.h"

#include <algorithm>
#include <bzlib.h>
#include <cstring>
#include <new>
#include <vector>
#include <zlib.h>

#include "plugins/bga/Compression.h"

namespace mizuru::bga {

namespace {

constexpr std::size_t kBuffer = 128 * 1024;

// Input and output buffers of the decoders, one pair per thread: allocating (and faulting in)
// fresh ones for every member costs more than decoding a small one.
struct DecodeBuffers {
    std::vector<uint8_t> input = std::vector<uint8_t>(kBuffer);
    std::vector<uint8_t> output = std::vector<uint8_t>(kBuffer);
};
// A thread has just one pair, so a sink or progress callback must not start another decode on the
// same thread: it would overwrite the piece still being read.
thread_local DecodeBuffers buffers;

// Reads a member's data piece by piece.
class DataReader {
public:
    DataReader(int fd, const Member &member) : fd_(fd), member_(member), buffer_(buffers.input) {}
    // The next piece; empty once the data is used up.
    std::pair<const uint8_t *, std::size_t> next() {
        // taken_ never passes compressedSize because each request is capped by what is left, so
        // this cannot wrap. A member of 300000 bytes arrives as pieces of 131072, 131072 and
        // 37856, then an empty one.
        const uint64_t left = member_.compressedSize - taken_;
        const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(left, buffer_.size()));
        if (want == 0) return {buffer_.data(), 0};
        const std::size_t got = readAt(fd_, member_.dataOffset + taken_, buffer_.data(), want, member_.name);
        // readAt already retries short reads, so a smaller count means the file has ended.
        if (got < want) throw Error(ErrorKind::Truncated, member_.name, "the archive ends inside the member's data");
        taken_ += got;
        return {buffer_.data(), got};
    }
    uint64_t left() const { return member_.compressedSize - taken_; }

private:
    int fd_;
    const Member &member_;
    std::vector<uint8_t> &buffer_;
    uint64_t taken_ = 0;
};

// Passes decoded bytes on, counting them against the header's original size.
class CheckedOutput {
public:
    CheckedOutput(const Member &member, ByteSink &sink, const DecodeProgress &progress)
        : member_(member), sink_(sink), progress_(progress) {}
    void put(const uint8_t *data, std::size_t size) {
        if (size == 0) return;
        // This check keeps written_ at or below originalSize, which in turn keeps the subtraction
        // from wrapping. With 90 of 100 bytes written, a piece of 20 is refused whole, before the
        // sink sees it.
        if (size > member_.originalSize - written_)
            throw Error(
                ErrorKind::SizeMismatch, member_.name,
                "the data holds more than the " + std::to_string(member_.originalSize) + " bytes the header gives");
        sink_.write(data, size);
        written_ += size;
        // An empty function means no reporting and no way to cancel. The total includes the piece
        // just written.
        if (progress_ && !progress_(written_)) throw Error(ErrorKind::Cancelled, member_.name, "cancelled");
    }
    void finish() const {
        if (written_ != member_.originalSize)
            throw Error(ErrorKind::SizeMismatch, member_.name,
                        "the data holds " + std::to_string(written_) + " bytes, the header gives " +
                            std::to_string(member_.originalSize));
    }

private:
    const Member &member_;
    ByteSink &sink_;
    const DecodeProgress &progress_;
    uint64_t written_ = 0;
};

[[noreturn]] void trailingData(const Member &m, uint64_t extra, const char *what) {
    throw Error(ErrorKind::DataBroken, m.name,
                std::to_string(extra) + " bytes follow the end of the " + what + " data within the member");
}

void decodeGzip(DataReader &in, CheckedOutput &out, const Member &m) {
    z_stream z{};
    // 15 is the largest window, and adding 16 makes zlib expect a gzip wrapper and check its
    // CRC-32 and length itself.
    if (inflateInit2(&z, 15 + 16) != Z_OK) throw std::bad_alloc();
    // Frees the inflate state on every way out, including exceptions thrown by the sink.
    struct End {
        z_stream &z;
        ~End() { inflateEnd(&z); }
    } end{z};
    std::vector<uint8_t> &buffer = buffers.output;
    for (;;) {
        // Refill only when the last piece is used up: next() reuses the same buffer and would
        // overwrite unread input.
        if (z.avail_in == 0) {
            auto [data, size] = in.next();
            z.next_in = const_cast<uint8_t *>(data);
            z.avail_in = static_cast<uInt>(size);
        }
        z.next_out = buffer.data();
        z.avail_out = static_cast<uInt>(buffer.size());
        const int result = inflate(&z, Z_NO_FLUSH);
        // Output is handed on before the result is examined, because the call that returns
        // Z_STREAM_END can also deliver the last bytes.
        out.put(buffer.data(), buffer.size() - z.avail_out);
        if (result == Z_STREAM_END) break;
        if (result == Z_MEM_ERROR) throw std::bad_alloc();
        if (result == Z_DATA_ERROR) {
            // zlib uses Z_DATA_ERROR for a wrong trailer as well as for damaged data; only its
            // message text tells them apart.
            const std::string why = z.msg ? z.msg : "invalid data";
            if (why == "incorrect data check")
                throw Error(ErrorKind::DataCrc, m.name, "the data does not match its gzip CRC-32");
            if (why == "incorrect length check")
                throw Error(ErrorKind::SizeMismatch, m.name, "the data does not match its gzip length");
            throw Error(ErrorKind::DataBroken, m.name, "damaged gzip data: " + why);
        }
        // Z_BUF_ERROR by itself only says that no progress was possible. With the input exhausted
        // it would repeat forever, so here it means a cut-off stream.
        if (result == Z_BUF_ERROR && z.avail_in == 0 && in.left() == 0)
            throw Error(ErrorKind::DataBroken, m.name, "the gzip data ends before its stream does");
        if (result != Z_OK && result != Z_BUF_ERROR) throw Error(ErrorKind::DataBroken, m.name, "damaged gzip data");
    }
    // Counts both the unread rest of the current piece and what was never read from the file. A
    // second gzip stream appended within the member is therefore refused too.
    if (const uint64_t extra = z.avail_in + in.left(); extra > 0) trailingData(m, extra, "gzip");
}

void decodeBzip2(DataReader &in, CheckedOutput &out, const Member &m) {
    bz_stream bz{};
    // The allocators must be set before the init call, which already allocates through them.
    bz.bzalloc = bzip2Allocate;
    bz.bzfree = bzip2Free;
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) throw std::bad_alloc();
    struct End {
        bz_stream &bz;
        ~End() { BZ2_bzDecompressEnd(&bz); }
    } end{bz};
    std::vector<uint8_t> &buffer = buffers.output;
    for (;;) {
        if (bz.avail_in == 0) {
            auto [data, size] = in.next();
            bz.next_in = reinterpret_cast<char *>(const_cast<uint8_t *>(data));
            bz.avail_in = static_cast<unsigned>(size);
        }
        bz.next_out = reinterpret_cast<char *>(buffer.data());
        bz.avail_out = static_cast<unsigned>(buffer.size());
        const int result = BZ2_bzDecompress(&bz);
        const std::size_t produced = buffer.size() - bz.avail_out;
        out.put(buffer.data(), produced);
        if (result == BZ_STREAM_END) break;
        if (result == BZ_MEM_ERROR) throw std::bad_alloc();
        if (result == BZ_DATA_ERROR_MAGIC) throw Error(ErrorKind::DataBroken, m.name, "the data is not a bzip2 stream");
        if (result == BZ_DATA_ERROR)
            throw Error(ErrorKind::DataCrc, m.name, "damaged bzip2 data (a block or stream CRC does not match)");
        if (result != BZ_OK) throw Error(ErrorKind::DataBroken, m.name, "damaged bzip2 data");
        // libbz2 has no counterpart to Z_BUF_ERROR and keeps returning BZ_OK when starved, so the
        // end of input is recognised by a round without output. If something was produced, more
        // may still be pending inside the decoder, and the loop goes on.
        if (produced == 0 && bz.avail_in == 0 && in.left() == 0)
            throw Error(ErrorKind::DataBroken, m.name, "the bzip2 data ends before its stream does");
    }
    if (const uint64_t extra = bz.avail_in + in.left(); extra > 0) trailingData(m, extra, "bzip2");
}

}  // namespace

void decodePayload(int fd, const Member &member, ByteSink &sink, const DecodeProgress &progress) {
    DataReader in(fd, member);
    CheckedOutput out(member, sink, progress);
    if (member.stored) {
        for (auto piece = in.next(); piece.second > 0; piece = in.next()) out.put(piece.first, piece.second);
    } else if (member.compressedSize == 0 && member.originalSize == 0) {
        // Nothing was compressed: accept an empty member without a stream.
    } else if (member.method == Method::Gzip) {
        decodeGzip(in, out, member);
    } else {
        // Everything that is neither stored, empty nor gzip lands here, which is why the caller
        // must rule out members with a problem, such as an unknown method, first.
        decodeBzip2(in, out, member);
    }
    // Catches data that ends too early, for stored members as well; the empty case passes with 0
    // equal to 0.
    out.finish();
}

std::optional<uint32_t> readPayloadCrc(int fd, const Member &member) {
    if (member.stored || member.problem || member.isDirectory || !member.method) return std::nullopt;
    // A bzip2 stream ends with a 48-bit end mark and a 32-bit CRC, then up to 7 bits of padding:
    // at most 87 bits, which fit in 11 bytes.
    uint8_t tail[11];
    if (member.method == Method::Gzip) {
        // A gzip stream has at least a 10-byte header and an 8-byte trailer.
        if (member.compressedSize < 18) return std::nullopt;
        // The trailer holds the CRC-32 and then the length, 4 bytes each, so the CRC starts 8
        // bytes before the end.
        if (readAt(fd, member.endOffset() - 8, tail, 4, member.name) < 4) return std::nullopt;
        // The value is little-endian: 78 56 34 12 gives 0x12345678. The top byte is widened to
        // unsigned first, as shifting 0x80 or more by 24 would overflow an int.
        return static_cast<uint32_t>(tail[0] | (tail[1] << 8) | (tail[2] << 16) |
                                     (static_cast<uint32_t>(tail[3]) << 24));
    }
    if (member.compressedSize < 4 + sizeof tail) return std::nullopt;
    if (readAt(fd, member.endOffset() - sizeof tail, tail, sizeof tail, member.name) < sizeof tail) return std::nullopt;
    return bzip2StreamCrc(tail, sizeof tail);
}

bool payloadLooksRight(int fd, const Member &member) {
    if (member.problem) return false;
    // Stored data has no signature to test, and an empty member has no stream.
    if (member.stored || member.isDirectory || member.compressedSize == 0) return true;
    uint8_t head[3] = {};
    if (member.compressedSize < 3 || readAt(fd, member.dataOffset, head, 3, member.name) < 3) return false;
    // The two gzip magic bytes, then 8 for deflate, the method gzip uses.
    if (member.method == Method::Gzip) return head[0] == 0x1F && head[1] == 0x8B && head[2] == 8;
    return head[0] == 'B' && head[1] == 'Z' && head[2] == 'h';
}

}  // namespace mizuru::bga
