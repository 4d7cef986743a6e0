#include "plugins/arj/Decoder.h"

#include <algorithm>
#include <bit>
#include <vector>
#include <zlib.h>

#include "plugins/arj/Error.h"
#include "plugins/arj/Format.h"
#include "plugins/lzh/BitReader.h"
#include "plugins/lzh/History.h"

namespace mizuru::arj {
namespace {

// Methods 1 to 3: LZH's static-Huffman stream with 17 position codes sent in 5 bits.
constexpr int kPositionCodes = 17;
constexpr int kPositionBits = 5;
// Method 4 reaches at most 2^13 - 512 + 2^13 - 1 + 1 bytes back.
constexpr std::size_t kFastestWindow = 15872;
constexpr uint64_t kProgressStep = 1 << 20;

// Passes the decoded bytes on and keeps their CRC-32.
class Crc32Sink : public ByteSink {
public:
    explicit Crc32Sink(ByteSink &inner) : inner_(inner) {}
    void write(const uint8_t *data, std::size_t size) override {
        crc_ = static_cast<uint32_t>(crc32_z(crc_, data, size));
        inner_.write(data, size);
    }
    uint32_t crc() const noexcept { return crc_; }

private:
    ByteSink &inner_;
    uint32_t crc_ = 0;
};

// Counts leading 1-bits of the next 16 bits, at most `limit`, and consumes them with the
// 0-bit that ends a shorter run.
int unaryPrefix(lzh::BitReader &in, int limit) {
    const uint32_t bits = in.peek16();
    const int ones = std::min(std::countl_one(static_cast<uint16_t>(bits)), limit);
    in.skip(ones < limit ? ones + 1 : ones);
    return ones;
}

// Method 4: a unary-prefixed length code (0 = a literal byte follows) and a unary-prefixed
// distance, both MSB first, no Huffman tables.
void decodeFastest(lzh::BitReader &in, lzh::History &out, uint64_t total) {
    while (out.produced() < total) {
        const int lengthBits = unaryPrefix(in, 7);
        const uint32_t code = (1u << lengthBits) - 1 + in.get(lengthBits);
        if (code == 0) {
            out.literal(static_cast<uint8_t>(in.get(8)));
            continue;
        }
        const int distanceBits = 9 + unaryPrefix(in, 4);
        const uint32_t distance = (1u << distanceBits) - 512 + in.get(distanceBits);
        out.match(distance + 1, code + 2);
    }
}

uint32_t copyStored(ByteSource &source, uint64_t size, Crc32Sink &sink, const Progress &progress) {
    std::vector<uint8_t> buffer(static_cast<std::size_t>(std::min<uint64_t>(size, 256 * 1024)));
    uint64_t done = 0, reported = 0;
    while (done < size) {
        const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(buffer.size(), size - done));
        const std::size_t got = source.read(buffer.data(), want);
        if (got == 0) throw lzh::Error(lzh::ErrorKind::Truncated, "stored data ends too early");
        sink.write(buffer.data(), got);
        done += got;
        if (progress && done - reported >= kProgressStep) {
            reported = done;
            if (!progress(done)) throw lzh::Error(lzh::ErrorKind::Cancelled, "cancelled");
        }
    }
    return sink.crc();
}

}  // namespace

bool canDecode(uint8_t method) noexcept {
    return method <= kMethodFastest || method == kMethodNoData || method == kMethodNoDataNoCrc;
}

uint32_t decodeData(uint8_t method, ByteSource &source, uint64_t compressedSize, uint64_t originalSize, ByteSink &sink,
                    const Progress &progress) {
    if (!canDecode(method)) throw Error(ErrorKind::Method, "unknown method " + std::to_string(method));
    Crc32Sink checked(sink);
    if (method == kMethodStored) {
        if (compressedSize != originalSize) throw Error(ErrorKind::HeaderBroken, "stored data whose sizes differ");
        return copyStored(source, originalSize, checked, progress);
    }
    if (method == kMethodNoData || method == kMethodNoDataNoCrc) {
        if (originalSize != 0) throw Error(ErrorKind::HeaderBroken, "a size for a method without data");
        return 0;
    }
    if (originalSize == 0) return 0;

    lzh::BitReader in(source, compressedSize);
    const std::size_t window = method == kMethodFastest ? kFastestWindow : kWindowSize;
    lzh::History out(window, checked, originalSize, progress, false);
    if (method == kMethodFastest)
        decodeFastest(in, out, originalSize);
    else
        lzh::decodeStaticHuffman(in, out, originalSize, kPositionCodes, kPositionBits);
    out.flush();
    return checked.crc();
}

}  // namespace mizuru::arj
