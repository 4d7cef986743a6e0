// -lh1- (LHarc's adaptive Huffman method) is read-only for us and no tool here writes it, so
// this test carries a small -lh1- encoder of its own. lhasa, which reads -lh1-, vouches for
// the encoder; then our decoder must give back the same bytes.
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
        for (int node = tree.leafOf(symbol); node != tree.root(); node = tree.parentOf(node))
            path.push_back(node & 1);
        for (auto it = path.rbegin(); it != path.rend(); ++it) out.put(1, static_cast<uint32_t>(*it));
        tree.update(symbol);
    };
    std::size_t pos = 0;
    while (pos < in.size()) {
        std::size_t bestLen = 0, bestDist = 0;
        for (std::size_t dist = 1; dist <= 4096 && dist <= pos; ++dist) {
            std::size_t len = 0;
            while (len < 60 && pos + len < in.size() && in[pos + len] == in[pos - dist + len]) ++len;
            if (len > bestLen) { bestLen = len; bestDist = dist; }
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

}  // namespace

TEST(Lh1, ArchivesLhasaReadsAreDecodedByteIdentical) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"lhasa"}));
    // Enough symbols (over 32768) that the tree is rebuilt on the way, and text for matches.
    std::vector<uint8_t> data = randomBytes(34000, 41);
    auto text = textLike(8000, 42);
    data.insert(data.end(), text.begin(), text.end());
    std::vector<uint8_t> packed = encodeLh1(data);

    NewHeader h;
    h.method = "-lh1-";
    h.compressedSize = packed.size();
    h.originalSize = data.size();
    h.crc = crc16Update(0, data.data(), data.size());
    h.path = "old.txt";
    std::vector<uint8_t> archive = buildLevel2Header(h);
    archive.insert(archive.end(), packed.begin(), packed.end());
    archive.push_back(0);
    ScratchDir dir;
    writeFile(dir / "lh1.lzh", archive);

    RunResult r = run("lhasa t " + quote(dir / "lh1.lzh"));
    ASSERT_EQ(r.status, 0) << "lhasa rejects the test's own -lh1- stream: " << r.output;

    ArchiveReader reader(dir / "lh1.lzh");
    ASSERT_EQ(reader.members().size(), 1u);
    VectorSink sink;
    reader.extract(reader.members()[0], sink);
    EXPECT_TRUE(sink.bytes == data);

    // The stream cut in half, with a header that says so: an error, not a hang.
    h.compressedSize = packed.size() / 2;
    std::vector<uint8_t> cut = buildLevel2Header(h);
    cut.insert(cut.end(), packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2));
    cut.push_back(0);
    writeFile(dir / "cut.lzh", cut);
    ArchiveReader cutReader(dir / "cut.lzh");
    EXPECT_THROW(cutReader.verify(cutReader.members()[0]), Error);
}
