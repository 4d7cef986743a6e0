// libdeflate's streams with their empty distance codes completed (plugins/common/DeflateBlocks.h),
// at every level and on the contents that give blocks of literals alone, made into MSZIP
// cabinets and tested by cabextract, whose libmspack refuses an empty distance code.
#include "plugins/common/Deflate.h"
#include "tests/cab/CabTestSupport.h"

namespace {

using mizuru::plugin::ByteBuffer;

std::string digits(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) text += std::to_string(i) + "\n";
    return text;
}

// Bytes from a small alphabet with no repeats of three: a dynamic block of literals alone.
std::string noRepeats(std::size_t size) {
    std::string out;
    for (std::size_t i = 0; out.size() < size; ++i) out += static_cast<char>('a' + (i * i + i / 7) % 23);
    return out;
}

// The data in MSZIP blocks compressed at `level`, each block's stream completed.
std::vector<cabtest::DataBlock> completedBlocks(const std::string &data, int level, std::size_t &rewritten) {
    auto compressor = mizuru::plugin::newDeflateCompressor(level);
    std::vector<cabtest::DataBlock> blocks;
    for (std::size_t at = 0; at < data.size(); at += 32768) {
        const std::string chunk = data.substr(at, 32768);
        const auto *bytes = reinterpret_cast<const unsigned char *>(chunk.data());
        ByteBuffer raw;
        raw.resize(libdeflate_deflate_compress_bound(compressor.get(), chunk.size()));
        const std::size_t plain =
            libdeflate_deflate_compress(compressor.get(), bytes, chunk.size(), raw.data(), raw.size());
        ByteBuffer out;
        const std::size_t end = mizuru::plugin::deflateForEveryReader(compressor.get(), bytes, chunk.size(), out, 2);
        EXPECT_NE(end, 0u);
        if (end != plain + 2) ++rewritten;
        out[0] = 'C';
        out[1] = 'K';
        const std::string payload(reinterpret_cast<const char *>(out.data()), end);
        const uint32_t checksum =
            mizuru::cab::dataBlockChecksum(out.data(), static_cast<uint16_t>(end), static_cast<uint16_t>(chunk.size()));
        blocks.push_back({payload, static_cast<uint32_t>(chunk.size()), checksum});
    }
    return blocks;
}

TEST(MsZipBlocks, EveryLevelsLiteralBlocksPassCabextract) {
    CABTEST_REQUIRE_TOOL("cabextract");
    cabtest::ScratchDir dir;
    const std::vector<std::pair<std::string, std::string>> contents = {
        {"digits.txt", digits(1, 20000)},
        {"far-digits.txt", digits(7000000, 7010000)},
        {"no-repeats.txt", noRepeats(70000)},
        {"short.txt", noRepeats(300)},
    };
    std::size_t rewritten = 0;
    for (int level = 1; level <= 12; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        for (const auto &[name, data] : contents) {
            SCOPED_TRACE(name);
            const auto cabinet = dir.path() / (name + std::to_string(level) + ".cab");
            cabtest::writeFile(cabinet,
                               cabtest::handMadeCabinet({{name, data}}, completedBlocks(data, level, rewritten), 1));
            const auto tested = cabtest::run("cabextract -t " + cabtest::quote(cabinet.string()));
            EXPECT_EQ(tested.status, 0) << tested.output;
            const auto extracted = cabtest::run("cabextract -q -d " + cabtest::quote(dir / "out") + " " +
                                                cabtest::quote(cabinet.string()));
            EXPECT_EQ(extracted.status, 0) << extracted.output;
            EXPECT_EQ(cabtest::readFile(dir.path() / "out" / name), data);
            cabtest::fs::remove(dir.path() / "out" / name);
        }
    }
    // The contents did reach the blocks that need it (else this test shows nothing).
    EXPECT_GT(rewritten, 12u);
}

}  // namespace
