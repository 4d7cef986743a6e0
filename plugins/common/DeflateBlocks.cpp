#include "plugins/common/DeflateBlocks.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace mizuru::plugin {
namespace {

constexpr unsigned kMaxCodeLength = 15;
constexpr unsigned kLitLenSymbols = 288;
constexpr unsigned kDistanceSymbols = 32;
constexpr unsigned kPrecodeSymbols = 19;
constexpr unsigned kPrecodeMaxLength = 7;
constexpr std::array<uint8_t, kPrecodeSymbols> kPrecodeOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                11, 4,  12, 3, 13, 2, 14, 1, 15};
constexpr std::array<uint8_t, 29> kLengthExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint8_t, 30> kDistanceExtraBits = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Reads bits least significant first from a byte range; reading past its end sets `overrun`
// (the missing bits read as zeros), checked where a block ends.
class BitReader {
public:
    BitReader(const unsigned char *data, std::size_t size) : data_(data), size_(size) {}

    // 56 bits from `position` on (the reader's own position unchanged).
    uint64_t peekAt(uint64_t position) const {
        const std::size_t byte = position >> 3;
        uint64_t word = 0;
        if (byte + 8 <= size_) {
            std::memcpy(&word, data_ + byte, 8);  // little-endian machines only, as the rest of the engines
        } else {
            for (std::size_t i = 0; byte + i < size_ && i < 8; ++i) word |= uint64_t{data_[byte + i]} << (8 * i);
        }
        return word >> (position & 7);
    }
    uint64_t peek() const { return peekAt(position_); }
    void skip(unsigned bits) { position_ += bits; }
    void seek(uint64_t position) { position_ = position; }
    uint64_t limit() const { return uint64_t{size_} * 8; }
    unsigned take(unsigned bits) {
        const unsigned value = static_cast<unsigned>(peek() & ((uint64_t{1} << bits) - 1));
        position_ += bits;
        return value;
    }
    void alignToByte() { position_ = (position_ + 7) & ~uint64_t{7}; }
    uint64_t position() const { return position_; }
    bool overrun() const { return position_ > size_ * 8; }

private:
    const unsigned char *data_;
    std::size_t size_;
    uint64_t position_ = 0;
};

constexpr uint32_t kNoCode = 0;  // what a decoder gives for bits that are no code

// A canonical Huffman code read by table: codes of up to TableBits bits in one look-up, longer
// ones (rare: the symbols seen least) code length by code length. The table is filled for every
// block, so it is no larger than most codes need.
template <unsigned TableBits>
class Decoder {
public:
    static constexpr unsigned kTableBits = TableBits;

    // False for lengths that over-subscribe the code. A code that is not complete is taken (an
    // inflater may refuse it; this one only skips through data that libdeflate wrote). The
    // symbols from `extraFrom` on are followed by extraBits[symbol - extraFrom] bits, counted in
    // the length decode() gives: a walk over the data needs no second look-up for them.
    bool build(const uint8_t *lengths, unsigned count, const uint8_t *extraBits = nullptr, unsigned extraFrom = 0,
               unsigned extraCount = 0) {
        counts_.fill(0);
        for (unsigned s = 0; s < count; ++s) ++counts_[lengths[s]];
        counts_[0] = 0;
        int left = 1;
        for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
            left = left * 2 - counts_[len];
            if (left < 0) return false;
        }
        std::array<uint16_t, kMaxCodeLength + 2> offsets{};
        for (unsigned len = 1; len <= kMaxCodeLength; ++len) offsets[len + 1] = offsets[len] + counts_[len];
        for (unsigned s = 0; s < count; ++s) {
            if (lengths[s] != 0) sorted_[offsets[lengths[s]]++] = static_cast<uint16_t>(s);
            extra_[s] = s >= extraFrom && s - extraFrom < extraCount ? extraBits[s - extraFrom] : 0;
        }
        table_.fill(kLong);
        unsigned code = 0;  // canonical code, most significant bit first
        unsigned index = 0;
        for (unsigned len = 1; len <= kTableBits; ++len) {
            for (unsigned n = 0; n < counts_[len]; ++n, ++code, ++index) {
                const unsigned reversed = reverse(code, len);
                for (unsigned fill = reversed; fill < (1u << kTableBits); fill += 1u << len) {
                    table_[fill] = static_cast<uint32_t>(sorted_[index] << 8 | (len + extra_[sorted_[index]]));
                }
            }
            code <<= 1;
        }
        return true;
    }

    // The next symbol and the bits it takes (its code and extra bits), from bits taken with
    // BitReader::peek; kNone when the bits are no code (an incomplete code).
    uint32_t decode(uint64_t bits) const {
        const uint32_t entry = table_[bits & ((1u << kTableBits) - 1)];
        return entry != kLong ? entry : decodeLong(bits);
    }
    static constexpr uint32_t kNone = kNoCode;

private:
    static constexpr uint32_t kLong = 0xFFFFFFFF;

    static unsigned reverse(unsigned code, unsigned len) {
        unsigned out = 0;
        for (unsigned i = 0; i < len; ++i, code >>= 1) out = out << 1 | (code & 1);
        return out;
    }

    uint32_t decodeLong(uint64_t bits) const {
        int code = 0;
        int first = 0;
        int index = 0;
        for (unsigned len = 1; len <= kMaxCodeLength; ++len, bits >>= 1) {
            code |= static_cast<int>(bits & 1);
            const int count = counts_[len];
            if (code - first < count) {
                const uint16_t symbol = sorted_[index + code - first];
                return static_cast<uint32_t>(symbol << 8 | (len + extra_[symbol]));
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return kNone;
    }

    std::array<uint16_t, kMaxCodeLength + 1> counts_{};
    std::array<uint16_t, kLitLenSymbols> sorted_{};
    std::array<uint8_t, kLitLenSymbols> extra_{};
    std::array<uint32_t, 1u << kTableBits> table_{};
};

using LitLenDecoder = Decoder<10>;
using DistanceDecoder = Decoder<8>;
using PrecodeDecoder = Decoder<7>;
uint32_t symbolOf(uint32_t entry) { return entry >> 8; }
unsigned lengthOf(uint32_t entry) { return entry & 0xFF; }

// A dynamic block's header as read: its code lengths and where it lies.
struct DynamicHeader {
    uint64_t begin = 0;  // the bit of BFINAL
    uint64_t end = 0;    // the first bit of the data
    bool final = false;
    unsigned litLenCount = 0;
    unsigned distanceCount = 0;
    std::array<uint8_t, kLitLenSymbols + kDistanceSymbols> lengths{};

    bool distanceCodeEmpty() const {
        const uint8_t *distances = lengths.data() + litLenCount;
        return std::all_of(distances, distances + distanceCount, [](uint8_t len) { return len == 0; });
    }
};

bool readDynamicHeader(BitReader &in, DynamicHeader &header) {
    header.litLenCount = in.take(5) + 257;
    header.distanceCount = in.take(5) + 1;
    const unsigned precodeCount = in.take(4) + 4;
    if (header.litLenCount > 286 || header.distanceCount > 30) return false;
    std::array<uint8_t, kPrecodeSymbols> precodeLengths{};
    for (unsigned i = 0; i < precodeCount; ++i) precodeLengths[kPrecodeOrder[i]] = static_cast<uint8_t>(in.take(3));
    PrecodeDecoder precode;
    if (!precode.build(precodeLengths.data(), kPrecodeSymbols)) return false;
    const unsigned total = header.litLenCount + header.distanceCount;
    for (unsigned i = 0; i < total;) {
        const uint32_t entry = precode.decode(in.peek());
        if (entry == kNoCode) return false;
        in.skip(lengthOf(entry));
        const unsigned symbol = symbolOf(entry);
        unsigned repeat = 1;
        uint8_t value = static_cast<uint8_t>(symbol);
        if (symbol == 16) {
            if (i == 0) return false;
            value = header.lengths[i - 1];
            repeat = 3 + in.take(2);
        } else if (symbol == 17) {
            value = 0;
            repeat = 3 + in.take(3);
        } else if (symbol == 18) {
            value = 0;
            repeat = 11 + in.take(7);
        }
        if (i + repeat > total) return false;
        std::fill_n(header.lengths.begin() + i, repeat, value);
        i += repeat;
    }
    header.end = in.position();
    return !in.overrun();
}

// The codes of a Huffman block, their extra bits counted in: the lengths of `litLenCount`
// literal/length codes followed by `distanceCount` distance codes.
bool buildCodes(const uint8_t *lengths, unsigned litLenCount, unsigned distanceCount, LitLenDecoder &litLen,
                DistanceDecoder &distance) {
    return litLen.build(lengths, litLenCount, kLengthExtraBits.data(), 257, kLengthExtraBits.size()) &&
           distance.build(lengths + litLenCount, distanceCount, kDistanceExtraBits.data(), 0,
                          kDistanceExtraBits.size());
}

// Steps over the data of a Huffman block up to and including its end-of-block code. The bits
// are taken 56 at a time and as many codes read from them as surely fit (a length and its
// distance take at most 48 bits): this loop is most of the time the walk takes.
bool skipCompressedData(BitReader &in, const LitLenDecoder &litLen, const DistanceDecoder &distance) {
    constexpr unsigned kLongestMatch = 15 + 5 + 15 + 13;
    uint64_t position = in.position();
    while (position <= in.limit()) {
        uint64_t bits = in.peekAt(position);
        unsigned left = 56;
        while (left >= kLongestMatch) {
            const uint32_t entry = litLen.decode(bits);
            const unsigned symbol = symbolOf(entry);
            unsigned used = lengthOf(entry);
            if (symbol >= 256) {
                if (entry == kNoCode || symbol > 285) return false;
                if (symbol == 256) {
                    in.seek(position + used);
                    return !in.overrun();
                }
                const uint32_t distanceEntry = distance.decode(bits >> used);
                if (distanceEntry == kNoCode || symbolOf(distanceEntry) > 29) return false;
                used += lengthOf(distanceEntry);
            }
            bits >>= used;
            left -= used;
            position += used;
        }
    }
    return false;
}

const std::pair<LitLenDecoder, DistanceDecoder> &fixedCodes() {
    static const std::pair<LitLenDecoder, DistanceDecoder> codes = [] {
        std::array<uint8_t, kLitLenSymbols> litLen{};
        std::fill(litLen.begin(), litLen.begin() + 144, 8);
        std::fill(litLen.begin() + 144, litLen.begin() + 256, 9);
        std::fill(litLen.begin() + 256, litLen.begin() + 280, 7);
        std::fill(litLen.begin() + 280, litLen.end(), 8);
        std::array<uint8_t, kDistanceSymbols> distances{};
        distances.fill(5);
        std::pair<LitLenDecoder, DistanceDecoder> made;
        made.first.build(litLen.data(), kLitLenSymbols, kLengthExtraBits.data(), 257, kLengthExtraBits.size());
        made.second.build(distances.data(), kDistanceSymbols, kDistanceExtraBits.data(), 0, kDistanceExtraBits.size());
        return made;
    }();
    return codes;
}

// Writes bits least significant first.
class BitWriter {
public:
    explicit BitWriter(std::size_t reserve) { out_.reserve(reserve); }

    void put(uint32_t value, unsigned bits) {
        buffer_ |= uint64_t{value} << count_;
        count_ += bits;
        while (count_ >= 8) {
            out_.push_back(static_cast<unsigned char>(buffer_));
            buffer_ >>= 8;
            count_ -= 8;
        }
    }
    // Copies the bits [from, to) of `in`.
    void copy(const unsigned char *in, uint64_t from, uint64_t to) {
        while (from < to) {
            const unsigned bits = static_cast<unsigned>(std::min<uint64_t>(to - from, 32));
            uint64_t word = 0;
            const std::size_t byte = from >> 3;
            const unsigned need = static_cast<unsigned>(((from & 7) + bits + 7) / 8);
            for (unsigned i = 0; i < need; ++i) word |= uint64_t{in[byte + i]} << (8 * i);
            put(static_cast<uint32_t>((word >> (from & 7)) & ((uint64_t{1} << bits) - 1)), bits);
            from += bits;
        }
    }
    // The bytes written, the last one padded with zero bits.
    const ByteBuffer &finish() {
        if (count_ > 0) put(0, 8 - count_);
        return out_;
    }

private:
    ByteBuffer out_;
    uint64_t buffer_ = 0;
    unsigned count_ = 0;
};

// Code lengths of at most maxLength bits for the symbols of nonzero frequency, a complete code
// even for a single symbol (it gets a partner of its length). Huffman's construction, then lengths
// above the limit folded back as zlib and miniz do: the Kraft sum restored by lengthening the
// longest codes that still fit.
template <std::size_t N>
std::array<uint8_t, N> limitedHuffmanLengths(const std::array<uint32_t, N> &frequencies, unsigned maxLength) {
    std::array<uint8_t, N> lengths{};
    std::vector<unsigned> used;
    for (unsigned s = 0; s < N; ++s) {
        if (frequencies[s] != 0) used.push_back(s);
    }
    if (used.size() < 2) {
        const unsigned only = used.empty() ? 0 : used[0];
        lengths[only] = 1;
        lengths[only == 0 ? 1 : 0] = 1;
        return lengths;
    }
    // Nodes: leaves first, then the merged ones; depth read back through the parents.
    struct Node {
        uint64_t weight;
        int parent;
    };
    std::vector<Node> nodes;
    std::vector<int> open;
    for (unsigned s : used) {
        open.push_back(static_cast<int>(nodes.size()));
        nodes.push_back({frequencies[s], -1});
    }
    while (open.size() > 1) {
        std::sort(open.begin(), open.end(), [&](int a, int b) { return nodes[a].weight > nodes[b].weight; });
        const int a = open.back();
        open.pop_back();
        const int b = open.back();
        open.pop_back();
        const int merged = static_cast<int>(nodes.size());
        nodes.push_back({nodes[a].weight + nodes[b].weight, -1});
        nodes[a].parent = merged;
        nodes[b].parent = merged;
        open.push_back(merged);
    }
    std::array<unsigned, 64> counts{};
    for (std::size_t leaf = 0; leaf < used.size(); ++leaf) {
        unsigned depth = 0;
        for (int n = static_cast<int>(leaf); nodes[n].parent >= 0; n = nodes[n].parent) ++depth;
        ++counts[std::min(depth, maxLength)];
    }
    uint64_t kraft = 0;
    for (unsigned len = 1; len <= maxLength; ++len) kraft += uint64_t{counts[len]} << (maxLength - len);
    while (kraft > (uint64_t{1} << maxLength)) {
        --counts[maxLength];
        for (unsigned len = maxLength - 1; len > 0; --len) {
            if (counts[len] != 0) {
                --counts[len];
                counts[len + 1] += 2;
                break;
            }
        }
        --kraft;
    }
    // The shortest codes to the most frequent symbols.
    std::stable_sort(used.begin(), used.end(), [&](unsigned a, unsigned b) { return frequencies[a] > frequencies[b]; });
    std::size_t next = 0;
    for (unsigned len = 1; len <= maxLength; ++len) {
        for (unsigned n = 0; n < counts[len]; ++n) lengths[used[next++]] = static_cast<uint8_t>(len);
    }
    return lengths;
}

// Canonical codes for the lengths, bit-reversed as deflate sends them.
template <std::size_t N>
std::array<uint16_t, N> canonicalCodes(const std::array<uint8_t, N> &lengths) {
    std::array<unsigned, kMaxCodeLength + 2> counts{};
    for (uint8_t len : lengths) ++counts[len];
    counts[0] = 0;
    std::array<unsigned, kMaxCodeLength + 2> next{};
    for (unsigned len = 1, code = 0; len <= kMaxCodeLength; ++len) {
        code = (code + counts[len - 1]) << 1;
        next[len] = code;
    }
    std::array<uint16_t, N> codes{};
    for (std::size_t s = 0; s < N; ++s) {
        const unsigned len = lengths[s];
        if (len == 0) continue;
        unsigned code = next[len]++;
        unsigned reversed = 0;
        for (unsigned i = 0; i < len; ++i, code >>= 1) reversed = reversed << 1 | (code & 1);
        codes[s] = static_cast<uint16_t>(reversed);
    }
    return codes;
}

// The header of `header`'s block with two one-bit distance codes in place of its empty one.
void writeHeaderWithDistanceCodes(BitWriter &out, const DynamicHeader &header) {
    std::vector<uint8_t> lengths(header.lengths.begin(), header.lengths.begin() + header.litLenCount);
    lengths.push_back(1);
    lengths.push_back(1);

    // Runs of code lengths as precode items: symbol, extra bits' value and count.
    struct Item {
        uint8_t symbol;
        uint8_t extra;
        uint8_t extraBits;
    };
    std::vector<Item> items;
    for (std::size_t i = 0; i < lengths.size();) {
        const uint8_t value = lengths[i];
        std::size_t run = 1;
        while (i + run < lengths.size() && lengths[i + run] == value) ++run;
        i += run;
        if (value == 0) {
            for (; run >= 11; run -= std::min<std::size_t>(run, 138)) {
                items.push_back({18, static_cast<uint8_t>(std::min<std::size_t>(run, 138) - 11), 7});
            }
            if (run >= 3) {
                items.push_back({17, static_cast<uint8_t>(run - 3), 3});
                run = 0;
            }
        } else {
            items.push_back({value, 0, 0});
            --run;
            for (; run >= 3; run -= std::min<std::size_t>(run, 6)) {
                items.push_back({16, static_cast<uint8_t>(std::min<std::size_t>(run, 6) - 3), 2});
            }
        }
        for (; run > 0; --run) items.push_back({value, 0, 0});
    }

    std::array<uint32_t, kPrecodeSymbols> frequencies{};
    for (const Item &item : items) ++frequencies[item.symbol];
    const auto precodeLengths = limitedHuffmanLengths(frequencies, kPrecodeMaxLength);
    const auto precodeCodes = canonicalCodes(precodeLengths);
    unsigned precodeCount = kPrecodeSymbols;
    while (precodeCount > 4 && precodeLengths[kPrecodeOrder[precodeCount - 1]] == 0) --precodeCount;

    out.put(header.final ? 1 : 0, 1);
    out.put(2, 2);  // dynamic Huffman codes
    out.put(header.litLenCount - 257, 5);
    out.put(2 - 1, 5);
    out.put(precodeCount - 4, 4);
    for (unsigned i = 0; i < precodeCount; ++i) out.put(precodeLengths[kPrecodeOrder[i]], 3);
    for (const Item &item : items) {
        out.put(precodeCodes[item.symbol], precodeLengths[item.symbol]);
        out.put(item.extra, item.extraBits);
    }
}

}  // namespace

std::size_t completeEmptyDistanceCodes(ByteBuffer &buffer, std::size_t begin, std::size_t end) {
    const unsigned char *stream = buffer.data() + begin;
    const std::size_t size = end - begin;
    BitReader in(stream, size);
    std::vector<DynamicHeader> rewrite;  // the headers to write again, in order
    DynamicHeader header;
    LitLenDecoder litLen;
    DistanceDecoder distance;
    while (true) {
        const uint64_t begin = in.position();
        const bool final = in.take(1) != 0;
        const unsigned type = in.take(2);
        if (type == 0) {
            in.alignToByte();
            const unsigned length = in.take(16);
            if (in.take(16) != (~length & 0xFFFF)) return 0;
            in.skip(length * 8);
            if (in.overrun()) return 0;
        } else if (type == 1) {
            // The data of the last block is only stepped over when a header changes: then the
            // stream's exact end is needed.
            if (final && rewrite.empty()) return end;
            if (!skipCompressedData(in, fixedCodes().first, fixedCodes().second)) return 0;
        } else if (type == 2) {
            header.begin = begin;
            header.final = final;
            if (!readDynamicHeader(in, header)) return 0;
            if (header.distanceCodeEmpty()) rewrite.push_back(header);
            if (final && rewrite.empty()) return end;
            if (!buildCodes(header.lengths.data(), header.litLenCount, header.distanceCount, litLen, distance) ||
                !skipCompressedData(in, litLen, distance))
                return 0;
        } else {
            return 0;
        }
        if (final) break;
    }
    if (rewrite.empty()) return end;

    BitWriter out(size + rewrite.size() * 64);
    uint64_t copied = 0;
    for (const DynamicHeader &block : rewrite) {
        out.copy(stream, copied, block.begin);
        writeHeaderWithDistanceCodes(out, block);
        copied = block.end;
    }
    out.copy(stream, copied, in.position());
    const ByteBuffer &written = out.finish();
    if (buffer.size() < begin + written.size()) buffer.resize(begin + written.size());
    std::memcpy(buffer.data() + begin, written.data(), written.size());
    return begin + written.size();
}

}  // namespace mizuru::plugin
