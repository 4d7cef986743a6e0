// Shrink (method 1): LZW with codes of 9 to 13 bits, least significant bit first. Codes 0-255
// are the bytes; 256 is followed by a control code: 1 widens the codes by one bit, 2 clears
// the table partly (every string that is no prefix of another becomes free). A new string, the
// previous one and the first byte of the current one, takes the lowest free code; it may name
// a code freed by the clearing that came just before, so strings are spelled out by following
// their prefixes when they are used, never kept spelled out.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "plugins/zip/BitInput.h"

namespace mizuru::zip::detail {

namespace {

constexpr uint16_t kControl = 256;
constexpr uint16_t kFirstFree = 257;
constexpr uint16_t kMaxCode = 8191;
constexpr unsigned kMinBits = 9, kMaxBits = 13;
constexpr uint16_t kFree = 0xFFFF;

class Unshrink : public MethodDecoder {
public:
    Unshrink(ByteSource source, uint64_t size)
        : in_(std::move(source)), left_(size), prefix_(kMaxCode + 1, kFree), last_(kMaxCode + 1, 0) {
        for (uint16_t c = 0; c < 256; ++c) last_[c] = static_cast<unsigned char>(c);
    }

    std::size_t read(unsigned char *out, std::size_t size) override {
        std::size_t produced = 0;
        while (produced < size && left_ > 0) {
            if (pendingAt_ < pending_.size()) {
                const std::size_t n = std::min({pending_.size() - pendingAt_, size - produced,
                                                static_cast<std::size_t>(std::min<uint64_t>(left_, SIZE_MAX))});
                std::copy_n(pending_.data() + pendingAt_, n, out + produced);
                pendingAt_ += n;
                produced += n;
                left_ -= n;
                continue;
            }
            nextString();
        }
        return produced;
    }

private:
    bool inUse(uint16_t code) const { return code < kFirstFree || prefix_[code] != kFree; }

    // Reads codes until one names a string, and spells it into pending_.
    void nextString() {
        uint16_t code = 0;
        for (;;) {
            code = static_cast<uint16_t>(in_.bits(bits_));
            if (code != kControl) break;
            const uint32_t control = in_.bits(bits_);
            if (control == 1 && bits_ < kMaxBits) {
                ++bits_;
            } else if (control == 2) {
                clearPartly();
            } else {
                throw CorruptData("an unknown control code");
            }
        }
        if (previous_ == kFree) {
            if (code >= 256) throw CorruptData("a first code that is no byte");
        } else {
            const uint16_t added = lowestFree();
            // The code added now may be the one just read (its string then begins as the
            // previous one does); any other code must be in use.
            if (!inUse(code) && code != added) throw CorruptData("a code that names no string");
            if (added <= kMaxCode) {
                prefix_[added] = previous_;
                last_[added] = firstByteOf(code == added ? previous_ : code);
                next_ = static_cast<uint16_t>(added + 1);
            }
        }
        spell(code);
        previous_ = code;
    }

    unsigned char firstByteOf(uint16_t code) const {
        for (unsigned steps = 0; code >= 256; ++steps) {
            if (prefix_[code] == kFree || steps > kMaxCode) throw CorruptData("a string that leads nowhere");
            code = prefix_[code];
        }
        return static_cast<unsigned char>(code);
    }

    void spell(uint16_t code) {
        pending_.clear();
        pendingAt_ = 0;
        for (; code >= 256; code = prefix_[code]) {
            if (prefix_[code] == kFree || pending_.size() > kMaxCode) throw CorruptData("a string that leads nowhere");
            pending_.push_back(last_[code]);
        }
        pending_.push_back(static_cast<unsigned char>(code));
        std::reverse(pending_.begin(), pending_.end());
    }

    uint16_t lowestFree() {
        while (next_ <= kMaxCode && prefix_[next_] != kFree) ++next_;
        return next_;
    }

    void clearPartly() {
        std::vector<bool> isPrefix(kMaxCode + 1, false);
        for (uint32_t c = kFirstFree; c <= kMaxCode; ++c)
            if (prefix_[c] != kFree) isPrefix[prefix_[c]] = true;
        for (uint32_t c = kFirstFree; c <= kMaxCode; ++c)
            if (!isPrefix[c]) prefix_[c] = kFree;
        next_ = kFirstFree;
    }

    BitInput in_;
    uint64_t left_;
    unsigned bits_ = kMinBits;
    std::vector<uint16_t> prefix_;     // each code's string without its last byte, or kFree
    std::vector<unsigned char> last_;  // each code's last byte
    uint16_t previous_ = kFree;
    uint16_t next_ = kFirstFree;  // no free code lies below it
    std::vector<unsigned char> pending_;
    std::size_t pendingAt_ = 0;
};

}  // namespace

std::unique_ptr<MethodDecoder> makeShrinkDecoder(ByteSource source, uint64_t size) {
    return std::make_unique<Unshrink>(std::move(source), size);
}

}  // namespace mizuru::zip::detail
