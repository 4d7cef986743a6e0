// Our cabinet writer against gcab's (libgcab's) output as the reference, and our own folder
// reader on cabinets it does not write itself: MSZIP blocks that refer back into the block
// before, as Microsoft's compressors write them.
#include <sys/stat.h>
#include <zlib.h>

#include "plugins/cab/CabExtract.h"
#include "plugins/cab/CabLayout.h"
#include "plugins/cab/CabReader.h"
#include "plugins/cab/CabWriter.h"
#include "tests/cab/CabTestSupport.h"

namespace cab = mizuru::cab;
using cabtest::ScratchDir;

namespace {

uint32_t le(const std::string &bytes, std::size_t at, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes.at(at + i));
    return value;
}

// A cabinet's framing without its compressed bytes: the header's fixed fields, the folder, every
// file entry, and each data block's uncompressed size. Two writers that agree on these made
// the same cabinet up to how they compressed it.
std::string framing(const std::string &cabinet) {
    std::string out = "version " + std::to_string(le(cabinet, 25, 1)) + "." + std::to_string(le(cabinet, 24, 1)) +
                      " folders " + std::to_string(le(cabinet, 26, 2)) + " files " +
                      std::to_string(le(cabinet, 28, 2)) + " flags " + std::to_string(le(cabinet, 30, 2)) + " set " +
                      std::to_string(le(cabinet, 32, 2)) + "/" + std::to_string(le(cabinet, 34, 2)) + "\n";
    const uint32_t blocksAt = le(cabinet, 36, 4), blocks = le(cabinet, 40, 2);
    out += "folder: blocks " + std::to_string(blocks) + " method " + std::to_string(le(cabinet, 42, 2)) + "\n";
    std::size_t at = le(cabinet, 16, 4);
    for (uint32_t i = 0; i < le(cabinet, 28, 2); ++i) {
        const std::size_t nameEnd = cabinet.find('\0', at + 16);
        out += "file " + cabinet.substr(at + 16, nameEnd - at - 16) + ": size " + std::to_string(le(cabinet, at, 4)) +
               " offset " + std::to_string(le(cabinet, at + 4, 4)) + " folder " +
               std::to_string(le(cabinet, at + 8, 2)) + " date " + std::to_string(le(cabinet, at + 10, 2)) + " time " +
               std::to_string(le(cabinet, at + 12, 2)) + " attributes " + std::to_string(le(cabinet, at + 14, 2)) +
               "\n";
        at = nameEnd + 1;
    }
    at = blocksAt;
    for (uint32_t i = 0; i < blocks; ++i) {
        out += "block " + std::to_string(le(cabinet, at + 6, 2)) + "\n";
        at += 8 + le(cabinet, at + 4, 2);
    }
    EXPECT_EQ(at, cabinet.size()) << "the blocks end where the cabinet ends";
    EXPECT_EQ(le(cabinet, 8, 4), cabinet.size()) << "the header's cabinet size";
    return out;
}

// gcab packs the same files in the same order: the stored cabinets are byte for byte the
// same, the MSZIP ones the same but for the compressed bytes (about as many: libdeflate packs
// some blocks tighter than zlib, some looser; over a corpus, tighter, see bench/).
TEST(WritingLikeGcab, SameCabinetButForTheCompressedBytes) {
    CABTEST_REQUIRE_TOOL("gcab");
    ScratchDir dir;
    const std::vector<std::pair<std::string, std::string>> files = {{"a.txt", cabtest::textData(40000, 21)},
                                                                    {"sub/b.bin", cabtest::randomData(70000, 22)},
                                                                    {"empty.txt", ""},
                                                                    {"日本.txt", "hi\n"},
                                                                    {"edge.txt", cabtest::textData(32768, 23)},
                                                                    {"z.bin", std::string(100000, '\0')}};
    std::vector<cab::PackEntry> entries;
    std::string names;
    for (const auto &[name, bytes] : files) {
        cabtest::writeFile(dir.path() / "src" / name, bytes);
        ::chmod((dir.path() / "src" / name).c_str(), 0644);
        entries.push_back({name, (dir.path() / "src" / name).string()});
        names += " " + cabtest::quote(name);
    }
    for (const bool mszip : {false, true}) {
        SCOPED_TRACE(mszip ? "MSZIP" : "stored");
        const std::string theirs = dir / "gcab.cab", ours = dir / "ours.cab";
        const auto made = cabtest::run("cd " + cabtest::quote(dir / "src") + " && gcab -c " + (mszip ? "-z " : "") +
                                       cabtest::quote(theirs) + names);
        ASSERT_EQ(made.status, 0) << made.output;
        cab::PackOptions options;
        options.method = mszip ? cab::Method::MsZip : cab::Method::Stored;
        cab::packCabinet(ours, entries, options);
        const std::string reference = cabtest::readFile(theirs), written = cabtest::readFile(ours);
        EXPECT_EQ(framing(written), framing(reference));
        if (mszip) {
            EXPECT_LT(written.size(), reference.size() * 101 / 100);
        } else {
            EXPECT_TRUE(written == reference) << "the stored cabinets differ";
        }
        cabtest::fs::remove(ours);
    }
}

// An MSZIP folder whose blocks each refer back into the 32 KiB before them (zlib given that
// history as its dictionary), with real checksums. cabextract checks the fixture; our reader
// must decode it, threads and all, byte for byte, in any order, and find a damaged block.
TEST(ReadingMsZip, BlocksReferringToTheBlockBefore) {
    CABTEST_REQUIRE_TOOL("cabextract");
    ScratchDir dir;
    const std::string phrase = cabtest::randomData(20000, 24);
    std::string data;
    while (data.size() < 300000) data += phrase + cabtest::textData(3000, static_cast<unsigned>(data.size()));
    const std::vector<std::pair<std::string, std::string>> files = {{"first.bin", data.substr(0, 123456)},
                                                                    {"second.bin", data.substr(123456)}};
    const std::vector<cabtest::DataBlock> blocks = cabtest::msZipBlocks(data, true);
    const std::string cabinet = cabtest::handMadeCabinet(files, blocks, 1);
    const std::string path = dir / "history.cab";
    cabtest::writeFile(path, cabinet);
    const auto peer = cabtest::run("cabextract -t " + cabtest::quote(path));
    ASSERT_EQ(peer.status, 0) << "the fixture itself is wrong: " << peer.output;

    cab::Cabinet reader(path);
    const auto report = cab::extractMembers(reader, dir / "out", {});
    EXPECT_EQ(report.extracted.size(), 2u);
    EXPECT_TRUE(cabtest::readTree(dir.path() / "out") ==
                (std::map<std::string, std::string>(files.begin(), files.end())));
    EXPECT_NO_THROW(cab::checkCabinet(path, cab::CheckDepth::Data, false));
    // Asked for out of the folder's order, a member is decoded from the folder's start again.
    for (std::size_t i = files.size(); i-- > 0;) {
        std::string out(files[i].second.size(), '\0');
        cab::BufferSink sink(out.data(), out.size());
        reader.decode(i, sink);
        EXPECT_TRUE(out == files[i].second) << files[i].first << " decoded out of order";
    }

    std::string damaged = cabinet;
    damaged[damaged.size() - 100] ^= 0x10;
    cabtest::writeFile(path, damaged);
    EXPECT_THROW(cab::checkCabinet(path, cab::CheckDepth::Data, false), mizuru::plugin::ArchiverError);
}

}  // namespace
