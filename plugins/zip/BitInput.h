// What the decoders of MethodDecoders.h share: compressed bytes read as bits, least significant
// first; canonical prefix codes decoded bit by bit; the window of recent output that matches
// copy from.
#pragma once

#include <cstdint>
#include <vector>

#include "plugins/zip/MethodDecoders.h"

namespace mizuru::zip::detail {

class BitInput {
public:
    explicit BitInput(ByteSource source) : source_(std::move(source)) {}

    // The next `count` bits (at most 24), the first read in the lowest bit.
    uint32_t bits(unsigned count) {
        while (held_ < count) {
            held_bits_ |= static_cast<uint32_t>(nextByte()) << held_;
            held_ += 8;
        }
        const uint32_t value = held_bits_ & ((1u << count) - 1);
        held_bits_ >>= count;
        held_ -= count;
        return value;
    }
    // Drops the bits left of the current byte.
    void alignToByte() {
        held_bits_ >>= held_ % 8;
        held_ -= held_ % 8;
    }

private:
    unsigned char nextByte() {
        if (at_ == length_) {
            length_ = source_(buffer_, sizeof buffer_);
            at_ = 0;
            if (length_ == 0) throw CorruptData("the data ends too soon");
        }
        return buffer_[at_++];
    }

    ByteSource source_;
    unsigned char buffer_[16 * 1024];
    std::size_t at_ = 0, length_ = 0;
    uint32_t held_bits_ = 0;
    unsigned held_ = 0;
};

// A canonical prefix code given by the code length of each symbol (0: the symbol is unused):
// shorter codes first, and among codes of one length the smaller symbol first, as deflate
// defines it.
class PrefixCode {
public:
    static constexpr unsigned kMaxLength = 16;

    // Throws CorruptData when the lengths describe more codes than there is room for; a code
    // that leaves room unused (deflate allows it for one distance code) is accepted, and a
    // code that lands there is refused when it is read.
    void build(const uint8_t *lengths, std::size_t symbols) {
        count_.assign(kMaxLength + 1, 0);
        symbol_.clear();
        for (std::size_t s = 0; s < symbols; ++s) ++count_[lengths[s]];
        count_[0] = 0;
        int32_t room = 1;
        for (unsigned length = 1; length <= kMaxLength; ++length) {
            room = room * 2 - count_[length];
            if (room < 0) throw CorruptData("a code tree with more codes than room");
        }
        for (unsigned length = 1; length <= kMaxLength; ++length)
            for (std::size_t s = 0; s < symbols; ++s)
                if (lengths[s] == length) symbol_.push_back(static_cast<uint16_t>(s));
    }

    // Reads one symbol, the code's first bit first; `inverted`: every bit stored inverted.
    uint16_t decode(BitInput &in, bool inverted = false) const {
        int32_t code = 0, first = 0, index = 0;
        for (unsigned length = 1; length <= kMaxLength; ++length) {
            code |= static_cast<int32_t>(in.bits(1) ^ (inverted ? 1u : 0u));
            const int32_t count = count_[length];
            if (code - first < count) return symbol_[static_cast<std::size_t>(index + code - first)];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        throw CorruptData("a code that is in no tree");
    }

private:
    std::vector<int32_t> count_;
    std::vector<uint16_t> symbol_;
};

// The last `size` bytes decoded (a power of two), and a match being copied out of them.
class Window {
public:
    explicit Window(std::size_t size) : bytes_(size, 0), mask_(size - 1) {}

    void put(unsigned char byte) { bytes_[position_++ & mask_] = byte; }
    // Starts copying `length` bytes from `distance` back. `zerosBefore`: bytes before the start
    // read as zeros (as PKZIP's Implode expects), else such a match is corrupt.
    void startMatch(uint32_t distance, uint32_t length, bool zerosBefore = false) {
        if (distance == 0 || distance > bytes_.size() || (!zerosBefore && distance > position_))
            throw CorruptData("a match reaching back before the data");
        distance_ = distance;
        matchLeft_ = length;
    }
    // Copies what is left of the match into `out`, up to `room` bytes; returns the bytes copied.
    std::size_t copyMatch(unsigned char *out, std::size_t room) {
        std::size_t n = 0;
        for (; n < room && matchLeft_ > 0; ++n, --matchLeft_) {
            const unsigned char byte = position_ >= distance_ ? bytes_[(position_ - distance_) & mask_] : 0;
            out[n] = byte;
            put(byte);
        }
        return n;
    }
    bool inMatch() const { return matchLeft_ > 0; }
    uint64_t position() const { return position_; }

private:
    std::vector<unsigned char> bytes_;
    std::size_t mask_;
    uint64_t position_ = 0;
    uint32_t distance_ = 0;
    uint32_t matchLeft_ = 0;
};

}  // namespace mizuru::zip::detail
