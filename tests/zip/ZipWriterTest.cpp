// Our archive writer: updating archives other tools made (their members copied with their
// compressed bytes, data descriptors and all), encrypted members, Zip64 end records.
#include <gtest/gtest.h>

#include "mizuru/arcapi.h"
#include "plugins/common/AtomicFile.h"
#include "plugins/zip/ZipEngine.h"
#include "plugins/zip/ZipWriter.h"
#include "tests/zip/ZipTestSupport.h"

namespace mizuru::ziptest {
namespace {

namespace z = mizuru::zip;

class ZipWriter : public ::testing::Test {
protected:
    void SetUp() override { RequirePeerTools(); }
    TempDir dir;
};

class UpdatingPeerArchives : public ZipWriter, public ::testing::WithParamInterface<PeerWriter> {};

// A file added to an archive another tool wrote: its members come through byte for byte,
// the archive tests clean with every peer, its comment stays.
TEST_P(UpdatingPeerArchives, KeepsTheirMembersAndComment) {
    auto names = MakeCorpus(dir / "src");
    std::string archive = dir / "peer.zip";
    auto made = MakeWithPeer(GetParam(), dir.path() / "src", archive);
    ASSERT_EQ(made.status, 0) << made.output;
    ASSERT_EQ(RunTool("echo 'the archive comment' | zip -q -z " + Quote(archive)).status, 0);

    WriteFile(dir.path() / "added.txt", Text(50));
    ASSERT_EQ(z::pack(archive, {{(dir.path() / "added.txt").string(), "added.txt"}}, {}).code, 0);

    auto tested = RunTool("unzip -t " + Quote(archive));
    EXPECT_EQ(tested.status, 0) << tested.output;
    EXPECT_EQ(tested.output.find("warning"), std::string::npos) << tested.output;
    EXPECT_EQ(RunTool("7z t " + Quote(archive)).status, 0);
    EXPECT_NE(RunTool("unzip -z " + Quote(archive)).output.find("the archive comment"), std::string::npos);
    ASSERT_EQ(RunTool("unzip -q " + Quote(archive) + " -d " + Quote(dir / "out")).status, 0);
    ExpectSameFiles(dir.path() / "src", dir.path() / "out", names);
    EXPECT_EQ(ReadFile(dir.path() / "out/added.txt"), Text(50));
}

INSTANTIATE_TEST_SUITE_P(Writers, UpdatingPeerArchives,
                         ::testing::Values(PeerWriter{"zip", "zip -q -r -6 %s ."},
                                           PeerWriter{"bsdtarDataDescriptors", "bsdtar --format zip -cf %s ."},
                                           PeerWriter{"sevenZip", "7z a -tzip -mx5 %s . >/dev/null"}),
                         [](const auto &info) { return std::string(info.param.label); });

// An encrypted member (we take no password): refused on its own when extracting, copied as it
// is when the archive is updated, so that its owner still opens it.
TEST_F(ZipWriter, EncryptedMemberRefusedAloneAndKeptOnUpdate) {
    WriteFile(dir.path() / "src/secret.txt", "secret text");
    WriteFile(dir.path() / "src/open.txt", "open text");
    std::string archive = dir / "mixed.zip";
    ASSERT_EQ(RunTool("cd " + Quote(dir / "src") + " && zip -q -P pw " + Quote(archive) + " secret.txt && zip -q " +
                      Quote(archive) + " open.txt")
                  .status,
              0);
    auto result = z::extract(archive, dir / "out", {});
    EXPECT_EQ(result.code, MZ_ERROR_PASSWORD_FILE);
    EXPECT_EQ(ReadFile(dir.path() / "out/open.txt"), "open text");
    EXPECT_FALSE(fs::exists(dir.path() / "out/secret.txt"));

    WriteFile(dir.path() / "more.txt", "more");
    ASSERT_EQ(z::pack(archive, {{(dir.path() / "more.txt").string(), "more.txt"}}, {}).code, 0);
    auto opened = RunTool("unzip -p -P pw " + Quote(archive) + " secret.txt");
    EXPECT_EQ(opened.status, 0) << opened.output;
    EXPECT_NE(opened.output.find("secret text"), std::string::npos) << opened.output;
}

// More than 65535 members need the Zip64 end records: every peer reads them, and so do we.
TEST_F(ZipWriter, Zip64EndRecordsForManyMembers) {
    std::string archive = dir / "many.zip";
    {
        plugin::AtomicFile out(archive);
        z::detail::ZipWriter writer(out);
        struct stat st {};
        ASSERT_EQ(stat(dir.path().c_str(), &st), 0);
        for (int i = 0; i < 70000; ++i) writer.addDirectory("d" + std::to_string(i) + "/", st);
        writer.finish("");
        out.commit(false);
    }
    EXPECT_EQ(z::list(archive).size(), 70000u);
    auto tested = RunTool("unzip -tq " + Quote(archive));
    EXPECT_EQ(tested.status, 0) << tested.output;
    auto seven = RunTool("7z l " + Quote(archive) + " | tail -1");
    EXPECT_NE(seven.output.find("70000 folders"), std::string::npos) << seven.output;
}

}  // namespace
}  // namespace mizuru::ziptest
