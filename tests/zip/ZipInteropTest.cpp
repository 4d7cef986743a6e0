// The engine against the peer tools: what it writes they read, what they write it reads.
#include <gtest/gtest.h>

#include <map>

#include "mizuru/arcapi.h"
#include "plugins/zip/ZipEngine.h"
#include "tests/zip/ZipTestSupport.h"

namespace mizuru::ziptest {
namespace {

namespace z = mizuru::zip;

std::vector<z::PackEntry> EntriesFor(const fs::path &root, const std::vector<std::string> &names) {
    std::vector<z::PackEntry> entries;
    for (const auto &n : names) entries.push_back({(root / n).string(), n});
    return entries;
}

class ZipInterop : public ::testing::Test {
protected:
    void SetUp() override { RequirePeerTools(); }
    TempDir dir;
};

class OurArchivesReadByPeers : public ZipInterop, public ::testing::WithParamInterface<int> {};

TEST_P(OurArchivesReadByPeers, TestCleanAndExtractByteIdentical) {
    auto names = MakeCorpus(dir / "src");
    std::string archive = dir / "out.zip";
    z::PackOptions options;
    options.level = GetParam();
    auto result = z::pack(archive, EntriesFor(dir.path() / "src", names), options);
    ASSERT_EQ(result.code, 0);

    auto unzipTest = RunTool("unzip -t " + Quote(archive));
    EXPECT_EQ(unzipTest.status, 0) << unzipTest.output;
    EXPECT_EQ(unzipTest.output.find("warning"), std::string::npos) << unzipTest.output;
    auto sevenTest = RunTool("7z t " + Quote(archive));
    EXPECT_EQ(sevenTest.status, 0) << sevenTest.output;
    auto bsdtarList = RunTool("bsdtar -tf " + Quote(archive));
    EXPECT_EQ(bsdtarList.status, 0) << bsdtarList.output;
    EXPECT_NE(bsdtarList.output.find("sub/deeper/more.bin"), std::string::npos);

    auto unzipped = RunTool("cd " + Quote(dir / "") + " && unzip -q out.zip -d by-unzip");
    ASSERT_EQ(unzipped.status, 0) << unzipped.output;
    ExpectSameFiles(dir.path() / "src", dir.path() / "by-unzip", names);
    ASSERT_EQ(RunTool("7z x -y -o" + Quote(dir / "by-7z") + " " + Quote(archive)).status, 0);
    ExpectSameFiles(dir.path() / "src", dir.path() / "by-7z", names);

    // Unix host, permissions kept, the UTF-8 flag on the Japanese name only.
    auto info = RunTool("zipinfo -v " + Quote(archive));
    EXPECT_NE(info.output.find("file system or operating system of origin:      Unix"), std::string::npos);
    EXPECT_NE(info.output.find("Unix file attributes (100644 octal)"), std::string::npos);
    // Deflate where it pays; random and empty files are stored, as zip does.
    for (const auto &m : z::list(archive)) {
        if (m.name == "text.txt") {
            EXPECT_EQ(m.method, GetParam() == 0 ? 0 : 8);
        } else if (m.name == "random.bin" || m.name == "empty.txt") {
            EXPECT_EQ(m.method, 0) << m.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, OurArchivesReadByPeers, ::testing::Values(0, 6, 9));

// The UTF-8 flag marks non-ASCII UTF-8 names only. A file name that is not UTF-8 is stored
// unmarked, byte for byte: flagged, Python refused the whole archive, bsdtar skipped the member
// and our own reader renamed it.
TEST_F(ZipInterop, Utf8FlagOnlyOnNonAsciiUtf8Names) {
    const std::string raw = "caf\xe9 \xff.txt";
    WriteFile(dir.path() / "日本.txt", "x");
    WriteFile(dir.path() / "plain.txt", "y");
    WriteFile(dir.path() / raw, "z");
    std::string archive = dir / "names.zip";
    z::pack(archive, {{dir / "日本.txt", "日本.txt"}, {dir / "plain.txt", "plain.txt"}, {dir / raw, raw}}, {});
    // Bit 11 of the general purpose flags, read from the central headers.
    std::string bytes = ReadFile(archive);
    std::map<std::string, bool> flagged;
    for (size_t pos = bytes.find("PK\x01\x02"); pos != std::string::npos; pos = bytes.find("PK\x01\x02", pos + 4)) {
        uint16_t flags = static_cast<uint8_t>(bytes[pos + 8]) | (static_cast<uint8_t>(bytes[pos + 9]) << 8);
        size_t nameLength = static_cast<uint8_t>(bytes[pos + 28]) | (static_cast<uint8_t>(bytes[pos + 29]) << 8);
        flagged[bytes.substr(pos + 46, nameLength)] = (flags & 0x0800) != 0;
    }
    EXPECT_EQ(flagged, (std::map<std::string, bool>{{"日本.txt", true}, {"plain.txt", false}, {raw, false}}));

    // The bytes come back as they were, from us and from the peers that keep Unix names.
    EXPECT_EQ(z::extract(archive, dir / "by-us", {}).code, MZ_WARNING_NAME_CONVERSION);
    ASSERT_EQ(RunTool("mkdir " + Quote(dir / "by-bsdtar") + " && bsdtar -xf " + Quote(archive) + " -C " +
                      Quote(dir / "by-bsdtar"))
                  .status,
              0);
    ASSERT_EQ(RunTool("7z x -y -o" + Quote(dir / "by-7z") + " " + Quote(archive)).status, 0);
    for (const char *by : {"by-us", "by-bsdtar", "by-7z"}) {
        SCOPED_TRACE(by);
        EXPECT_EQ(ReadFile(dir.path() / by / raw), "z");
        EXPECT_EQ(ReadFile(dir.path() / by / "日本.txt"), "x");
    }
}

class PeerArchivesReadByUs : public ZipInterop, public ::testing::WithParamInterface<PeerWriter> {};

TEST_P(PeerArchivesReadByUs, ExtractByteIdentical) {
    auto names = MakeCorpus(dir / "src");
    std::string archive = dir / "peer.zip";
    auto made = MakeWithPeer(GetParam(), dir.path() / "src", archive);
    ASSERT_EQ(made.status, 0) << made.output;

    auto result = z::extract(archive, dir / "out", {});
    EXPECT_EQ(result.code, 0);
    ExpectSameFiles(dir.path() / "src", dir.path() / "out", names);
    EXPECT_TRUE(fs::is_directory(dir.path() / "out/sub/deeper"));
    EXPECT_NO_THROW(z::check(archive, z::CheckDepth::FullCrc));
}

INSTANTIATE_TEST_SUITE_P(Writers, PeerArchivesReadByUs,
                         ::testing::Values(PeerWriter{"zipDeflate", "zip -q -r -6 %s ."},
                                           PeerWriter{"zipStored", "zip -q -r -0 %s ."},
                                           PeerWriter{"sevenDeflate", "7z a -tzip -mx5 %s . >/dev/null"},
                                           PeerWriter{"sevenStored", "7z a -tzip -mx0 %s . >/dev/null"},
                                           PeerWriter{"zipBzip2", "zip -q -r -Z bzip2 %s ."},
                                           PeerWriter{"bsdtarStreamed", "bsdtar --format zip -cf %s ."}),
                         [](const auto &info) { return std::string(info.param.label); });

// A member above 4 GiB, written by Info-ZIP zip from a sparse file (4 GiB of zeros and a line
// of text) and kept compressed in the source tree; see data/README.md for how it was made.
TEST_F(ZipInterop, Zip64MemberAbove4GiBFromZip) {
    std::string archive = dir / "zip64.zip";
    auto unpacked = RunTool("xz -dc " + Quote(MIZURU_TEST_SOURCE_DIR "/tests/zip/data/zip64-by-zip.zip.xz") + " > " +
                            Quote(archive));
    ASSERT_EQ(unpacked.status, 0) << unpacked.output;
    auto members = z::list(archive);
    ASSERT_EQ(members.size(), 1u);
    const uint64_t expectedSize = 4294967296ull + 26;
    EXPECT_EQ(members[0].size, expectedSize);

    auto result = z::extract(archive, dir / "out", {});
    ASSERT_EQ(result.code, 0) << (result.problems.empty() ? "" : result.problems.front());
    fs::path out = dir.path() / "out/zeros4g.bin";
    ASSERT_EQ(fs::file_size(out), expectedSize);
    // The engine checked the CRC of all 4 GiB; compare the text at the end and a sample of the zeros.
    std::ifstream in(out, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(expectedSize - 26));
    std::string tail(26, '\0');
    in.read(tail.data(), 26);
    EXPECT_EQ(tail, "end of a file above 4 GiB\n");
    in.seekg(3000000000);
    std::string zeros(4096, 'x');
    in.read(zeros.data(), 4096);
    EXPECT_EQ(zeros, std::string(4096, '\0'));
}

}  // namespace
}  // namespace mizuru::ziptest
