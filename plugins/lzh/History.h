// The output window of the LZ decoders (LZH's methods, and ARJ's through its engine): the
// history the matches copy from, followed by room for new output, written to the sink in
// chunks so memory stays at one window plus one chunk whatever the member's size.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "plugins/lzh/Crc16.h"
#include "plugins/lzh/Decoder.h"
#include "plugins/lzh/Error.h"
#include "plugins/lzh/Files.h"

namespace mizuru::lzh {

// Starts filled with blanks, as every LZH decoder does, so a distance before the file's start
// reads 0x20. A match reaching farther back than the window is corrupt data.
class History {
public:
    // `crc16`: keep the CRC-16 of the output (LZH's checksum); a format with another
    // checksum computes it over what reaches the sink and turns this off.
    History(std::size_t window, ByteSink &sink, uint64_t total, const Progress &progress, bool crc16 = true)
        : window_(window),
          chunk_(static_cast<std::size_t>(std::min<uint64_t>(kChunk, total))),
          buffer_(window + chunk_ + 512, 0x20),
          pos_(window),
          flushed_(window),
          sink_(sink),
          total_(total),
          progress_(progress),
          keepCrc16_(crc16) {}

    uint64_t produced() const { return done_ + (pos_ - flushed_); }
    void literal(uint8_t byte) {
        buffer_[pos_++] = byte;
        if (pos_ >= window_ + chunk_) flush();
    }
    // Copies `length` bytes (at most 256) from `distance` back.
    void match(std::size_t distance, std::size_t length) {
        if (distance > window_)
            throw Error(ErrorKind::HuffmanTable, "bad compressed data: a match reaches beyond the window");
        uint8_t *out = buffer_.data() + pos_;
        const uint8_t *from = out - distance;
        if (distance >= 8) {
            // Eight bytes at a time, each read from bytes already in place; may write up to
            // seven bytes past the match into the buffer's slack, overwritten later.
            for (std::size_t i = 0; i < length; i += 8) {
                uint64_t v;
                std::memcpy(&v, from + i, 8);
                std::memcpy(out + i, &v, 8);
            }
        } else {
            for (std::size_t i = 0; i < length; ++i) out[i] = from[i];
        }
        pos_ += length;
        if (pos_ >= window_ + chunk_) flush();
    }
    // Writes out what was produced, at most up to the member's size.
    void flush() {
        std::size_t n = pos_ - flushed_;
        uint64_t room = total_ - done_;
        std::size_t out = static_cast<std::size_t>(std::min<uint64_t>(n, room));
        if (keepCrc16_) crc_ = crc16Update(crc_, buffer_.data() + flushed_, out);
        sink_.write(buffer_.data() + flushed_, out);
        done_ += out;
        if (progress_ && done_ - reported_ >= kProgressStep) {
            reported_ = done_;
            if (!progress_(done_)) throw Error(ErrorKind::Cancelled, "cancelled");
        }
        // Keep the last `window_` bytes as history.
        std::memmove(buffer_.data(), buffer_.data() + pos_ - window_, window_);
        pos_ = flushed_ = window_;
    }
    uint16_t crc() const { return crc_; }

private:
    // Output is written in chunks of this size; a small member gets a small buffer.
    static constexpr std::size_t kChunk = 256 * 1024;
    static constexpr uint64_t kProgressStep = 1 << 20;
    std::size_t window_;
    std::size_t chunk_;
    std::vector<uint8_t> buffer_;
    std::size_t pos_, flushed_;
    ByteSink &sink_;
    uint64_t total_, done_ = 0, reported_ = 0;
    const Progress &progress_;
    bool keepCrc16_;
    uint16_t crc_ = 0;
};

}  // namespace mizuru::lzh
