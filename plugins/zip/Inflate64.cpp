// Deflate64: deflate (RFC 1951) with three changes, as PKWARE defined it and 7-Zip writes it: a
// window of 64 KiB, distance codes 30 and 31 (up to 65,536 back), and length code 285 taking
// 16 extra bits (3 to 65,538) instead of meaning 258.
#include <array>

#include "plugins/zip/BitInput.h"

namespace mizuru::zip::detail {

namespace {

// Both tables are indexed by symbol - 257, and the extra bits are added to the base. Symbol 266
// has base 13 and one extra bit, so it means 13 or 14.
constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Code 10 has base 33 and 4 extra bits, so it covers 33 to 48. Code 31 ends at 49153 + 16383 =
// 65536, exactly the size of the window.
constexpr std::array<uint32_t, 32> kDistanceBase = {
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129,   193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<uint8_t, 32> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic block gives the code lengths of the code-length code.
constexpr std::array<uint8_t, 19> kLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Decoding can pause at any output byte. An unfinished match waits in `window_`, the rest of a
// stored block in `storedLeft_`, and `inBlock_` tells whether coded symbols follow, so the next
// read() goes on from there.
class Inflate64 : public MethodDecoder {
public:
    explicit Inflate64(ByteSource source) : in_(std::move(source)), window_(64 * 1024) {}

    // Returns less than `size` only after the last block; input that runs out earlier throws from
    // `in_`.
    std::size_t read(unsigned char *out, std::size_t size) override {
        std::size_t produced = 0;
        while (produced < size) {
            if (window_.inMatch()) {
                produced += window_.copyMatch(out + produced, size - produced);
                continue;
            }
            // Must come before the test of `inBlock_`, which stays false during a stored block;
            // otherwise its bytes would be read as a block header.
            if (storedLeft_ > 0) {
                const auto byte = static_cast<unsigned char>(in_.bits(8));
                window_.put(byte);
                out[produced++] = byte;
                --storedLeft_;
                continue;
            }
            if (!inBlock_) {
                if (lastBlock_) break;
                startBlock();
                continue;
            }
            const uint16_t symbol = literals_.decode(in_);
            if (symbol < 256) {
                window_.put(static_cast<unsigned char>(symbol));
                out[produced++] = static_cast<unsigned char>(symbol);
            } else if (symbol == 256) {
                inBlock_ = false;
            } else {
                // The fixed code also has codes for 286 and 287, which stand for no length and
                // would index past the tables.
                if (symbol > 285) throw CorruptData("a length code beyond 285");
                const uint32_t length = kLengthBase[symbol - 257] + in_.bits(kLengthExtra[symbol - 257]);
                const uint16_t code = distances_.decode(in_);
                if (code >= kDistanceBase.size()) throw CorruptData("a distance code beyond 31");
                window_.startMatch(kDistanceBase[code] + in_.bits(kDistanceExtra[code]), length);
            }
        }
        return produced;
    }

private:
    void startBlock() {
        lastBlock_ = in_.bits(1) == 1;
        switch (in_.bits(2)) {
            case 0: {
                in_.alignToByte();
                // Two reads, as bits() gives at most 24 at a time. The second value is the first
                // with all 16 bits inverted: length 5 comes with 0xFFFA.
                const uint32_t length = in_.bits(16), check = in_.bits(16);
                if ((length ^ 0xFFFF) != check) throw CorruptData("a stored block whose length is broken");
                storedLeft_ = length;
                return;  // not inBlock_: its bytes are counted by storedLeft_
            }
            case 1: fixedCodes(); break;
            case 2: dynamicCodes(); break;
            default: throw CorruptData("a block of type 3");
        }
        inBlock_ = true;
    }

    void fixedCodes() {
        std::array<uint8_t, 288> lengths{};
        // All 288 symbols take part although the last two are never valid: leaving them out would
        // shift the 9-bit codes. The 24 codes of 7 bits, 152 of 8 and 112 of 9 fill the code space
        // exactly.
        for (std::size_t s = 0; s < lengths.size(); ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        literals_.build(lengths.data(), lengths.size());
        std::array<uint8_t, 32> distance{};
        distance.fill(5);
        distances_.build(distance.data(), distance.size());
    }

    void dynamicCodes() {
        const uint32_t literalCount = in_.bits(5) + 257, distanceCount = in_.bits(5) + 1, lengthCount = in_.bits(4) + 4;
        // Also keeps both counts within `lengths` below, which has room for 286 + 32 entries.
        if (literalCount > 286) throw CorruptData("more than 286 literal and length codes");
        std::array<uint8_t, 19> codeLengths{};
        // Lengths not sent stay 0, which marks their symbols as unused.
        for (uint32_t i = 0; i < lengthCount; ++i) codeLengths[kLengthOrder[i]] = static_cast<uint8_t>(in_.bits(3));
        PrefixCode lengthCode;
        lengthCode.build(codeLengths.data(), codeLengths.size());
        std::array<uint8_t, 286 + 32> lengths{};
        // The literal and distance lengths form one run, so a repeat may begin in the first set
        // and end in the second; they are split only when the codes are built.
        for (uint32_t i = 0; i < literalCount + distanceCount;) {
            const uint16_t symbol = lengthCode.decode(in_);
            uint32_t repeat = 1;
            uint8_t value = static_cast<uint8_t>(symbol);
            if (symbol == 16) {
                if (i == 0) throw CorruptData("a repeat with nothing before it");
                value = lengths[i - 1];
                repeat = 3 + in_.bits(2);
            } else if (symbol == 17) {
                value = 0;
                repeat = 3 + in_.bits(3);
            } else if (symbol == 18) {
                value = 0;
                // Seven bits give 11 to 138 zeros, so long stretches of unused symbols take a
                // single code.
                repeat = 11 + in_.bits(7);
            }
            // Checked before the copy, so that a long repeat cannot write past the array.
            if (i + repeat > literalCount + distanceCount) throw CorruptData("code lengths beyond their count");
            for (; repeat > 0; --repeat) lengths[i++] = value;
        }
        // Symbol 256 is the only way out of a coded block, so it needs a code.
        if (lengths[256] == 0) throw CorruptData("a block without an end code");
        literals_.build(lengths.data(), literalCount);
        // The distance lengths may all be 0, as in a block of literals only; a match in such a
        // block is then refused by decode().
        distances_.build(lengths.data() + literalCount, distanceCount);
    }

    BitInput in_;
    Window window_;
    PrefixCode literals_, distances_;
    bool inBlock_ = false, lastBlock_ = false;
    uint32_t storedLeft_ = 0;
};

}  // namespace

std::unique_ptr<MethodDecoder> makeDeflate64Decoder(ByteSource source) {
    return std::make_unique<Inflate64>(std::move(source));
}

}  // namespace mizuru::zip::detail
