// Canonical Huffman codes of the -lh4- .. -lh7- stream: building code lengths (at most 16
// bits) from frequencies, codes from lengths, and a bounds-checked decoding table.
#pragma once

#include <cstdint>
#include <vector>

namespace mizuru::lzh {

constexpr int kMaxCodeLength = 16;

// Code lengths for `n` symbols from their frequencies. Returns the number of used symbols; when
// it is below 2 every length is 0 and `single` names the one symbol (0 when none is used).
int makeCodeLengths(const uint32_t *freq, int n, uint8_t *lengths, int &single);

// Canonical codes from lengths: shorter codes first, then by symbol.
void makeCodes(const uint8_t *lengths, int n, uint16_t *codes);

// Decodes symbols from the top bits of a 16-bit peek. Built from lengths that may be
// incomplete (an unassigned code is reported when met) but never over-subscribed.
class DecodeTable {
public:
    // false when the lengths are over-subscribed or a length exceeds 16.
    bool build(const uint8_t *lengths, int n, int tableBits);
    // A table that yields `symbol` and consumes no bits.
    void buildSingle(int symbol);

    // Decodes from `peek` (the next 16 bits, MSB first); sets `length` to the bits used.
    // Returns -1 for a code no symbol has.
    int decode(uint32_t peek16, int &length) const {
        if (single_ >= 0) {
            length = 0;
            return single_;
        }
        uint16_t e = fast_[peek16 >> (16 - bits_)];
        if (e & 0x1F) {
            length = e & 0x1F;
            return e >> 5;
        }
        return decodeSlow(peek16, length);
    }

private:
    int decodeSlow(uint32_t peek16, int &length) const;
    int bits_ = 0;
    int single_ = -1;
    std::vector<uint16_t> fast_;  // symbol << 5 | length; length 0 = longer code
    uint32_t firstCode_[kMaxCodeLength + 2] = {};
    uint16_t count_[kMaxCodeLength + 1] = {};
    uint16_t offset_[kMaxCodeLength + 1] = {};
    std::vector<uint16_t> sorted_;  // symbols by (length, symbol)
};

}  // namespace mizuru::lzh
