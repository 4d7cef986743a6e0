// The -lh5-/-lh6-/-lh7- encoder and decoder against each other, on inputs that reach the
// corners of the format: tiny inputs, single-symbol trees, the window edge, many blocks.
#include <gtest/gtest.h>

#include "plugins/lzh/Crc16.h"
#include "plugins/lzh/Decoder.h"
#include "plugins/lzh/Encoder.h"
#include "plugins/lzh/Error.h"
#include "plugins/lzh/Huffman.h"
#include "tests/lzh/LzhTestSupport.h"

using namespace mizuru::lzh;
using lzhtest::randomBytes;
using lzhtest::textLike;

namespace {

// The whole vector goes through in one call from a start value of 0, which gives the round trips a
// checksum to hold against the one the encoder reports.
uint16_t crcOf(const std::vector<uint8_t> &v) { return crc16Update(0, v.data(), v.size()); }

struct Input {
    const char *name;
    std::vector<uint8_t> bytes;
};

std::vector<Input> corpus() {
    std::vector<Input> in;
    in.push_back({"one byte", {0x41}});
    in.push_back({"two bytes", {0x41, 0x42}});
    in.push_back({"three bytes", {1, 2, 3}});
    in.push_back({"one repeated byte", std::vector<uint8_t>(200000, 0x5A)});
    std::vector<uint8_t> all(256 * 40);
    // 7 is odd, so i * 7 modulo 256 takes each byte value once in every run of 256 before it
    // repeats: i = 36 gives 252, i = 37 gives 259, stored as 3.
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 7);
    in.push_back({"all byte values", all});
    in.push_back({"text, many blocks", textLike(600000, 1)});
    // 8192 is 1 << 13, the window of -lh5-; the next input goes one byte past it. The 64 KiB pair
    // does the same for the 1 << 16 window of -lh7-.
    in.push_back({"text, exactly 8 KiB", textLike(8192, 2)});
    in.push_back({"text, 8 KiB + 1", textLike(8193, 3)});
    in.push_back({"text, exactly 64 KiB", textLike(65536, 4)});
    in.push_back({"text, 64 KiB + 1", textLike(65537, 5)});
    // A block repeated at a distance of exactly one window of each method.
    for (std::size_t window : {8192u, 32768u, 65536u}) {
        auto block = randomBytes(window, 6);
        std::vector<uint8_t> v = block;
        v.insert(v.end(), block.begin(), block.end());
        // The second copy starts exactly `window` bytes after the first, so 8192 makes a
        // 16384-byte input whose only long repeat lies at distance 8192.
        in.push_back({"random block repeated at the window size", v});
    }
    in.push_back({"random", randomBytes(100000, 7)});
    return in;
}

}  // namespace

// The round trips take their expected checksum from crc16Update too, so a wrong polynomial or bit
// order would go unnoticed there; these fixed values catch it.
TEST(Crc16, KnownValues) {
    const std::string a = "123456789", b = "hello hello hello hello\n";
    EXPECT_EQ(crc16Update(0, reinterpret_cast<const uint8_t *>(a.data()), a.size()), 0xBB3D);
    EXPECT_EQ(crc16Update(0, reinterpret_cast<const uint8_t *>(b.data()), b.size()), 0x4E51);
}

TEST(Codec, RoundTripsEveryInputWithEveryMethod) {
    // `bits` is the base-2 logarithm of the window size: 13 is 8 KiB, 15 is 32 KiB, 16 is 64 KiB.
    // It has to agree with the method name, which is all that decodeMember is told.
    const struct {
        const char *method;
        int bits;
    } methods[] = {{"-lh5-", 13}, {"-lh6-", 15}, {"-lh7-", 16}};
    for (const auto &m : methods) {
        for (const auto &input : corpus()) {
            SCOPED_TRACE(std::string(m.method) + ", " + input.name);
            MemorySource src(input.bytes.data(), input.bytes.size());
            VectorSink packed;
            // With UINT64_MAX as the limit no output can be too large, so even the one-byte and
            // random inputs, which need not shrink, must come back as fitted.
            EncodeResult r = encodeLh(m.bits, src, packed, UINT64_MAX, {}, EncoderTuning::forWindow(m.bits));
            ASSERT_TRUE(r.fitted);
            EXPECT_EQ(r.originalSize, input.bytes.size());
            EXPECT_EQ(r.compressedSize, packed.bytes.size());
            EXPECT_EQ(r.crc, crcOf(input.bytes));

            MemorySource packedSrc(packed.bytes.data(), packed.bytes.size());
            VectorSink unpacked;
            uint16_t crc = decodeMember(m.method, packedSrc, packed.bytes.size(), input.bytes.size(), unpacked);
            EXPECT_EQ(crc, r.crc);
            ASSERT_EQ(unpacked.bytes.size(), input.bytes.size());
            // Compared inside EXPECT_TRUE so that a failure doesn't print both vectors, up to
            // 600000 bytes each.
            EXPECT_TRUE(unpacked.bytes == input.bytes);
        }
    }
}

TEST(Codec, RepeatsAreFoundAcrossTheWholeWindow) {
    // A random block repeated at exactly the window distance must be coded as matches: the
    // second copy costs next to nothing. (Random data cannot otherwise shrink.)
    auto block = randomBytes(32768 - 1, 8);
    // The copies lie 32767 bytes apart, one less than the 1 << 15 window used here.
    std::vector<uint8_t> v = block;
    v.insert(v.end(), block.begin(), block.end());
    MemorySource src(v.data(), v.size());
    VectorSink packed;
    EncodeResult r = encodeLh(15, src, packed, UINT64_MAX, {}, EncoderTuning::forWindow(15));
    // The bound is one block plus 2 %: 32767 + 655 = 33422 bytes for an input of 65534. Missing
    // the repeat would give about twice that.
    EXPECT_LT(r.compressedSize, block.size() + block.size() / 50);
}

TEST(Codec, StopsWhenTheOutputOutgrowsTheLimit) {
    auto v = randomBytes(200000, 9);
    MemorySource src(v.data(), v.size());
    VectorSink packed;
    // The limit is 199999 for 200000 bytes, so only output smaller than its input would fit, and
    // random data doesn't get there.
    EncodeResult r = encodeLh(13, src, packed, v.size() - 1, {}, EncoderTuning::forWindow(13));
    EXPECT_FALSE(r.fitted);
}

TEST(Codec, ProgressCanCancel) {
    auto v = textLike(3 << 20, 10);
    MemorySource src(v.data(), v.size());
    VectorSink packed;
    int calls = 0;
    // The first call returns true (1 < 2) and lets the encoder go on, the second returns false (2
    // < 2) and cancels. The input must therefore be long enough for two progress calls.
    Progress stop = [&](uint64_t) { return ++calls < 2; };
    try {
        encodeLh(13, src, packed, UINT64_MAX, stop, EncoderTuning::forWindow(13));
        FAIL() << "not cancelled";
    } catch (const Error &e) {
        EXPECT_EQ(e.kind(), ErrorKind::Cancelled);
    }
    // Exactly 2 also shows that progress isn't called again once it has returned false.
    EXPECT_EQ(calls, 2);
}

TEST(Huffman, LengthsStayWithin16BitsAndFormACompleteCode) {
    // Fibonacci frequencies give the deepest possible Huffman tree (about 40 levels here).
    std::vector<uint32_t> freq(40);
    freq[0] = freq[1] = 1;
    // The sequence runs 1, 1, 2, 3, 5 and so on up to 102334155; even the sum of all 40,
    // 267914295, fits in 32 bits.
    for (std::size_t i = 2; i < freq.size(); ++i) freq[i] = freq[i - 1] + freq[i - 2];
    std::vector<uint8_t> len(freq.size());
    int single = -1;
    ASSERT_EQ(makeCodeLengths(freq.data(), static_cast<int>(freq.size()), len.data(), single), 40);
    uint64_t kraft = 0;
    for (uint8_t l : len) {
        ASSERT_GE(l, 1);
        ASSERT_LE(l, 16);
        // A code of length l covers 1 << (16 - l) of the 65536 possible 16-bit patterns: length 1
        // covers 32768, length 16 just one. The asserts above keep the shift from going negative.
        kraft += uint64_t(1) << (16 - l);
    }
    // A smaller sum would leave bit patterns without a symbol, a larger one would make codes
    // overlap.
    EXPECT_EQ(kraft, uint64_t(1) << 16);
    // And the decoder accepts it.
    DecodeTable table;
    EXPECT_TRUE(table.build(len.data(), static_cast<int>(len.size()), 12));
}

TEST(Huffman, OverSubscribedLengthsAreRejected) {
    // Only two one-bit codes exist, 0 and 1; three of them would need 3/2 of the code space.
    const uint8_t lengths[] = {1, 1, 1};
    DecodeTable table;
    EXPECT_FALSE(table.build(lengths, 3, 8));
}
