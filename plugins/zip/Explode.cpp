// Implode (method 6), as PKZIP 1.x wrote it: LZ77 over a window of 4 or 8 KiB, matches and
// literals told apart by one bit (1: a literal). The member's data begins with the Shannon-Fano
// trees: of the literals (only with three trees; else a literal is 8 plain bits), of the match
// lengths and of the upper six bits of the distances, each as runs of code lengths. The codes
// are canonical ones with every bit stored inverted. A distance's lower 6 (4 KiB) or 7 (8 KiB)
// bits are plain; a length code of 63 takes 8 more bits; lengths start at 3 with a literal
// tree, else 2. A match may reach back before the first byte: that part reads as zeros.
#include <array>

#include "plugins/zip/BitInput.h"

namespace mizuru::zip::detail {

namespace {

constexpr uint16_t kFlagBigWindow = 0x02;
constexpr uint16_t kFlagLiteralTree = 0x04;

class Explode : public MethodDecoder {
public:
    Explode(ByteSource source, uint64_t size, uint16_t flags)
        : in_(std::move(source)),
          left_(size),
          window_(8 * 1024),
          lowDistanceBits_((flags & kFlagBigWindow) != 0 ? 7 : 6),
          literalTree_((flags & kFlagLiteralTree) != 0),
          minimumLength_(literalTree_ ? 3 : 2) {}

    std::size_t read(unsigned char *out, std::size_t size) override {
        if (!treesRead_ && left_ > 0) readTrees();
        std::size_t produced = 0;
        while (produced < size && left_ > 0) {
            const std::size_t room = static_cast<std::size_t>(std::min<uint64_t>(size - produced, left_));
            if (window_.inMatch()) {
                const std::size_t n = window_.copyMatch(out + produced, room);
                produced += n;
                left_ -= n;
                continue;
            }
            if (in_.bits(1) == 1) {
                const auto byte = static_cast<unsigned char>(literalTree_ ? literals_.decode(in_, true) : in_.bits(8));
                window_.put(byte);
                out[produced++] = byte;
                --left_;
                continue;
            }
            const uint32_t low = in_.bits(lowDistanceBits_);
            const uint32_t distance = ((distances_.decode(in_, true) << lowDistanceBits_) | low) + 1;
            uint32_t length = lengths_.decode(in_, true);
            if (length == 63) length += in_.bits(8);
            window_.startMatch(distance, length + minimumLength_, true);
        }
        return produced;
    }

private:
    // A tree: a byte giving the number of bytes that follow less one; each byte a run of
    // symbols of one code length (low 4 bits: the length less one; high 4: the run less one).
    void readTree(PrefixCode &tree, std::size_t symbols) {
        std::array<uint8_t, 256> lengths{};
        const uint32_t runs = in_.bits(8) + 1;
        std::size_t filled = 0;
        for (uint32_t i = 0; i < runs; ++i) {
            const uint32_t byte = in_.bits(8);
            const uint32_t count = (byte >> 4) + 1;
            if (filled + count > symbols) throw CorruptData("a tree with more symbols than it may have");
            for (uint32_t k = 0; k < count; ++k) lengths[filled++] = static_cast<uint8_t>((byte & 0x0F) + 1);
        }
        if (filled != symbols) throw CorruptData("a tree with fewer symbols than it must have");
        tree.build(lengths.data(), symbols);
    }

    void readTrees() {
        if (literalTree_) readTree(literals_, 256);
        readTree(lengths_, 64);
        readTree(distances_, 64);
        treesRead_ = true;
    }

    BitInput in_;
    uint64_t left_;
    Window window_;
    unsigned lowDistanceBits_;
    bool literalTree_;
    uint32_t minimumLength_;
    bool treesRead_ = false;
    PrefixCode literals_, lengths_, distances_;
};

}  // namespace

std::unique_ptr<MethodDecoder> makeImplodeDecoder(ByteSource source, uint64_t size, uint16_t flags) {
    return std::make_unique<Explode>(std::move(source), size, flags);
}

}  // namespace mizuru::zip::detail
