// Members compressed in pieces on several threads: the pieces must join into one deflate
// stream that every reader takes for the file, whatever the sizes and contents.
#include <gtest/gtest.h>
#include <zlib.h>

#include "plugins/zip/DeflatePiece.h"
#include "plugins/zip/ZipEngine.h"
#include "tests/zip/ZipTestSupport.h"

namespace mizuru::ziptest {
namespace {

namespace z = mizuru::zip;
namespace plugin = mizuru::plugin;

// Inflates a raw deflate stream with zlib; fails the test unless it ends exactly at the end.
std::string Inflate(const std::vector<unsigned char> &stream, size_t expectedSize) {
    std::string out(expectedSize + 1, '\0');
    z_stream zs{};
    EXPECT_EQ(inflateInit2(&zs, -MAX_WBITS), Z_OK);
    zs.next_in = const_cast<unsigned char *>(stream.data());
    zs.avail_in = static_cast<uInt>(stream.size());
    zs.next_out = reinterpret_cast<unsigned char *>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(zs.avail_in, 0u) << "bytes after the end of the stream";
    out.resize(zs.total_out);
    inflateEnd(&zs);
    return out;
}

// Pieces of every kind one after another: text, random bytes (stored blocks), zeros, tiny and
// empty pieces. Their stream ends fall on every bit position of the last byte, so both ways of
// leaving a stream open (the stored-block header in the padding, or in one more byte) are used.
TEST(ZipPieces, PiecesJoinIntoOneStream) {
    for (int level : {1, 6, 9}) {
        z::detail::PieceCompressor compressor(level);
        std::string expected;
        std::vector<unsigned char> stream;
        plugin::ByteBuffer piece;
        const std::vector<std::string> contents = {Text(3000),
                                                   RandomBytes(70000, 3),
                                                   std::string(100000, '\0'),
                                                   "x",
                                                   "",
                                                   Text(1).substr(0, 7),
                                                   RandomBytes(1, 4),
                                                   Text(50) + RandomBytes(999, 5),
                                                   std::string(65536, 'a'),
                                                   RandomBytes(65535, 6)};
        for (int round = 0; round < 4; ++round) {
            for (size_t i = 0; i < contents.size(); ++i) {
                const std::string data =
                    contents[i].substr(0, contents[i].size() - std::min<size_t>(round, contents[i].size()));
                const bool last = round == 3 && i + 1 == contents.size();
                ASSERT_TRUE(compressor.compress(reinterpret_cast<const unsigned char *>(data.data()), data.size(), last,
                                                piece));
                stream.insert(stream.end(), piece.begin(), piece.end());
                expected += data;
            }
        }
        EXPECT_EQ(Inflate(stream, expected.size()), expected) << "level " << level;
    }
}

// Files of several pieces (1 MiB each) through the engine: one exactly two pieces long, one a
// byte more, one of mixed content; every peer extracts them byte for byte.
TEST(ZipPieces, MembersOfManyPiecesReadByEveryPeer) {
    RequirePeerTools();
    TempDir dir;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"two-pieces.txt", Text(60000).substr(0, 2 << 20)},
        {"two-pieces-and-a-byte.bin", RandomBytes((2 << 20) + 1, 7)},
        {"mixed.dat", Text(30000) + RandomBytes(1 << 20, 8) + std::string(700000, '\0') + Text(9)},
        {"small.txt", Text(3)},
    };
    std::vector<z::PackEntry> entries;
    std::vector<std::string> names;
    for (const auto &[name, content] : files) {
        WriteFile(dir.path() / "src" / name, content);
        entries.push_back({(dir.path() / "src" / name).string(), name});
        names.push_back(name);
    }
    ASSERT_EQ(files[0].second.size(), size_t{2} << 20);
    std::string archive = dir / "pieces.zip";
    ASSERT_EQ(z::pack(archive, entries, {}).code, 0);

    for (const auto &m : z::list(archive)) {
        if (m.name != "small.txt") {
            EXPECT_EQ(m.method, 8) << m.name << ": a file of several pieces is deflated";
        }
    }
    auto tested = RunTool("unzip -t " + Quote(archive));
    EXPECT_EQ(tested.status, 0) << tested.output;
    ASSERT_EQ(RunTool("unzip -q " + Quote(archive) + " -d " + Quote(dir / "by-unzip")).status, 0);
    ExpectSameFiles(dir.path() / "src", dir.path() / "by-unzip", names);
    ASSERT_EQ(RunTool("7z x -y -o" + Quote(dir / "by-7z") + " " + Quote(archive)).status, 0);
    ExpectSameFiles(dir.path() / "src", dir.path() / "by-7z", names);
    fs::create_directories(dir.path() / "by-bsdtar");
    ASSERT_EQ(RunTool("bsdtar -xf " + Quote(archive) + " -C " + Quote(dir / "by-bsdtar")).status, 0);
    ExpectSameFiles(dir.path() / "src", dir.path() / "by-bsdtar", names);
    ASSERT_EQ(z::extract(archive, dir / "by-us", {}).code, 0);
    ExpectSameFiles(dir.path() / "src", dir.path() / "by-us", names);
}

}  // namespace
}  // namespace mizuru::ziptest
