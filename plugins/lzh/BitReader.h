// MSB-first bit reader over a source, limited to a byte count. Past the limit it supplies
// zero bits but remembers it; consuming any of them is an error (truncated data).
#pragma once

#include <cstdint>
#include <vector>

#include "plugins/lzh/Error.h"
#include "plugins/lzh/Files.h"

namespace mizuru::lzh {

class BitReader {
public:
    BitReader(ByteSource &source, uint64_t limit)
        : source_(source), left_(limit), buffer_(static_cast<std::size_t>(limit < 65536 ? limit + 1 : 65536)) {}

    // The next 16 bits, without consuming them.
    uint32_t peek16() {
        if (count_ < 16) refill();
        return static_cast<uint32_t>(bits_ >> 48);
    }
    void skip(int n) {
        if (count_ < n) refill();
        bits_ <<= n;
        count_ -= n;
        if (count_ < fakeBits_) throw Error(ErrorKind::Truncated, "compressed data ends too early");
    }
    // The next n bits (n <= 32) as a number.
    uint32_t get(int n) {
        if (n == 0) return 0;
        if (count_ < n) refill();
        uint32_t v = static_cast<uint32_t>(bits_ >> (64 - n));
        skip(n);
        return v;
    }

private:
    void refill() {
        while (count_ <= 56) {
            uint8_t byte = 0;
            if (pos_ == end_) {
                if (left_ > 0) {
                    std::size_t want = left_ < buffer_.size() ? static_cast<std::size_t>(left_) : buffer_.size();
                    end_ = source_.read(buffer_.data(), want);
                    pos_ = 0;
                    left_ -= end_;
                    if (end_ == 0) left_ = 0;  // the file is shorter than the header says
                }
            }
            if (pos_ < end_) {
                byte = buffer_[pos_++];
            } else {
                fakeBits_ += 8;
            }
            bits_ |= static_cast<uint64_t>(byte) << (56 - count_);
            count_ += 8;
        }
    }

    ByteSource &source_;
    uint64_t left_;
    std::vector<uint8_t> buffer_;
    std::size_t pos_ = 0, end_ = 0;
    uint64_t bits_ = 0;
    int count_ = 0;
    int fakeBits_ = 0;  // zero bits supplied past the end, at the low end of bits_
};

}  // namespace mizuru::lzh
