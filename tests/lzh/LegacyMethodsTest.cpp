// -lh1- (LHarc's adaptive Huffman method) and LArc's -lz5- and -lzs- are read-only for us and
// no tool here writes them, so this test carries small encoders of its own. lhasa, which reads
// them, vouches for each encoder; then our decoder must give back the same bytes.
#include <gtest/gtest.h>

#include "plugins/lzh/AdaptiveHuffman.h"
#include "plugins/lzh/Archive.h"
#include "plugins/lzh/Crc16.h"
#include "plugins/lzh/Error.h"
#include "plugins/lzh/Huffman.h"
#include "tests/lzh/LzhTestSupport.h"

using namespace mizuru::lzh;
using namespace lzhtest;

namespace {

class Bits {
public:
    void put(int n, uint32_t value) {
        for (int i = n - 1; i >= 0; --i) {
            if (used_ % 8 == 0) bytes.push_back(0);
            if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
            ++used_;
        }
    }
    std::vector<uint8_t> bytes;

private:
    std::size_t used_ = 0;
};

// Greedy LZSS over a 4 KiB window with matches of 3..60 bytes.
std::vector<uint8_t> encodeLh1(const std::vector<uint8_t> &in) {
    AdaptiveHuffman tree;
    uint8_t posLen[64];
    uint16_t posCode[64];
    const int counts[] = {1, 3, 8, 12, 24, 16};
    for (int i = 0, k = 0; i < 6; ++i)
        for (int j = 0; j < counts[i]; ++j) posLen[k++] = static_cast<uint8_t>(3 + i);
    makeCodes(posLen, 64, posCode);
    Bits out;
    auto putSymbol = [&](int symbol) {
        std::vector<int> path;  // bits from the leaf up
        for (int node = tree.leafOf(symbol); node != tree.root(); node = tree.parentOf(node)) path.push_back(node & 1);
        for (auto it = path.rbegin(); it != path.rend(); ++it) out.put(1, static_cast<uint32_t>(*it));
        tree.update(symbol);
    };
    std::size_t pos = 0;
    while (pos < in.size()) {
        std::size_t bestLen = 0, bestDist = 0;
        for (std::size_t dist = 1; dist <= 4096 && dist <= pos; ++dist) {
            std::size_t len = 0;
            while (len < 60 && pos + len < in.size() && in[pos + len] == in[pos - dist + len]) ++len;
            if (len > bestLen) {
                bestLen = len;
                bestDist = dist;
            }
        }
        if (bestLen >= 3) {
            putSymbol(static_cast<int>(bestLen) + 253);
            uint32_t p = static_cast<uint32_t>(bestDist - 1);
            out.put(posLen[p >> 6], posCode[p >> 6]);
            out.put(6, p & 63);
            pos += bestLen;
        } else {
            putSymbol(in[pos++]);
        }
    }
    return out.bytes;
}

// The longest earlier match of `pos` within `maxDistance` and `maxLength`, brute force.
std::pair<std::size_t, std::size_t> longest(const std::vector<uint8_t> &in, std::size_t pos, std::size_t maxDistance,
                                            std::size_t maxLength) {
    std::size_t bestLen = 0, bestDist = 0;
    for (std::size_t dist = 1; dist <= maxDistance && dist <= pos; ++dist) {
        std::size_t len = 0;
        while (len < maxLength && pos + len < in.size() && in[pos + len] == in[pos - dist + len]) ++len;
        if (len > bestLen) {
            bestLen = len;
            bestDist = dist;
        }
    }
    return {bestLen, bestDist};
}

// -lz5-: groups of eight items behind a flag byte; matches name absolute ring positions
// (the ring starts writing at 4096 - 18).
std::vector<uint8_t> encodeLz5(const std::vector<uint8_t> &in) {
    std::vector<uint8_t> out;
    std::size_t pos = 0;
    while (pos < in.size()) {
        std::size_t flagAt = out.size();
        out.push_back(0);
        for (int bit = 0; bit < 8 && pos < in.size(); ++bit) {
            auto [len, dist] = longest(in, pos, 4000, 18);
            if (len >= 3) {
                std::size_t start = (4096 - 18 + pos - dist) % 4096;
                out.push_back(static_cast<uint8_t>(start & 0xFF));
                out.push_back(static_cast<uint8_t>(((start >> 4) & 0xF0) | (len - 3)));
                pos += len;
            } else {
                out[flagAt] |= static_cast<uint8_t>(1 << bit);
                out.push_back(in[pos++]);
            }
        }
    }
    return out;
}

// -lzs-: a flag bit per item, 11-bit ring positions (the ring starts at 2048 - 17).
std::vector<uint8_t> encodeLzs(const std::vector<uint8_t> &in) {
    Bits out;
    std::size_t pos = 0;
    while (pos < in.size()) {
        auto [len, dist] = longest(in, pos, 2000, 17);
        if (len >= 2) {
            out.put(1, 0);
            out.put(11, static_cast<uint32_t>((2048 - 17 + pos - dist) % 2048));
            out.put(4, static_cast<uint32_t>(len - 2));
            pos += len;
        } else {
            out.put(1, 1);
            out.put(8, in[pos++]);
        }
    }
    return out.bytes;
}

// A one-member archive of `packed` data under `method`.
std::vector<uint8_t> archiveOf(const char *method, const std::vector<uint8_t> &data, const std::vector<uint8_t> &packed,
                               std::size_t keep) {
    NewHeader h;
    h.method = method;
    h.compressedSize = keep;
    h.originalSize = data.size();
    h.crc = crc16Update(0, data.data(), data.size());
    h.path = "old.txt";
    std::vector<uint8_t> archive = buildLevel2Header(h);
    archive.insert(archive.end(), packed.begin(), packed.begin() + static_cast<long>(keep));
    archive.push_back(0);
    return archive;
}

}  // namespace

TEST(LegacyMethods, ArchivesLhasaReadsAreDecodedByteIdentical) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"lhasa"}));
    // Over 32768 symbols, so that the -lh1- tree is rebuilt on the way, and text for matches.
    std::vector<uint8_t> data = randomBytes(34000, 41);
    auto text = textLike(8000, 42);
    data.insert(data.end(), text.begin(), text.end());
    const struct {
        const char *method;
        std::vector<uint8_t> packed;
    } cases[] = {{"-lh1-", encodeLh1(data)}, {"-lz5-", encodeLz5(data)}, {"-lzs-", encodeLzs(data)}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.method);
        ScratchDir dir;
        writeFile(dir / "old.lzh", archiveOf(c.method, data, c.packed, c.packed.size()));
        RunResult r = run("lhasa t " + quote(dir / "old.lzh"));
        ASSERT_EQ(r.status, 0) << "lhasa rejects the test's own stream: " << r.output;

        ArchiveReader reader(dir / "old.lzh");
        ASSERT_EQ(reader.members().size(), 1u);
        VectorSink sink;
        reader.extract(reader.members()[0], sink);
        EXPECT_TRUE(sink.bytes == data);

        // The stream cut in half, with a header that says so: an error, not a hang.
        writeFile(dir / "cut.lzh", archiveOf(c.method, data, c.packed, c.packed.size() / 2));
        ArchiveReader cut(dir / "cut.lzh");
        EXPECT_THROW(cut.verify(cut.members()[0]), Error);
    }
}
