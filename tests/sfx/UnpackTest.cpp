// Unpacking, whatever the family: damage is found before anything is written, and nothing is
// written outside the destination nor through a symbolic link.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "SfxTestSupport.h"
#include "plugins/common/ArchiverError.h"
#include "sfx/core/Payload.h"
#include "sfx/core/Unpack.h"

using namespace sfxtest;
using mizuru::plugin::ArchiverError;
using mizuru::sfx::openPayload;
using mizuru::sfx::unpack;
using mizuru::sfx::UnpackOptions;

namespace {

// Two files: first.txt, then second.bin whose stored bytes hold a marker to damage.
const std::string kMarker = "<<damage-here-please>>";

struct DamageCase {
    const char *name;
    std::string command;     // makes "archive..." from first.txt and second.bin in the current directory
    bool stored;             // the marker is in the archive as it is
    bool checksData = true;  // plain tar has no check value for data: only cutting it short is found
};

TEST(SfxUnpack, DamageIsFoundBeforeAnythingIsWrittenOrReplaced) {
    const std::string second = mixedBytes(64 * 1024, 5) + kMarker + mixedBytes(64 * 1024, 6);
    const DamageCase cases[] = {
        {"zip stored", "zip -q0 archive first.txt second.bin", true},
        {"zip deflate", "zip -q9 archive first.txt second.bin", false},
        {"lzh", "jlha c archive first.txt second.bin >/dev/null", false},
        {"cab stored", "gcab -c archive first.txt second.bin", true},
        {"cab MSZIP", "gcab -c -z archive first.txt second.bin", false},
        {"tar", "tar -cf archive first.txt second.bin", true, false},
        {"tar.bz2", "tar -cjf archive first.txt second.bin", false},
    };
    for (const DamageCase &c : cases) {
        for (const bool truncate : {false, true}) {
            if (!truncate && !c.checksData) continue;
            SCOPED_TRACE(std::string(c.name) + (truncate ? ", cut short" : ", a byte changed"));
            ScratchDir dir;
            writeFile(dir.path() / "first.txt", "new first\n");
            writeFile(dir.path() / "second.bin", second);
            ASSERT_EQ(RunShell("cd " + ShellQuote(dir.path().string()) + " && " + c.command).status, 0);
            const fs::path archive = madeArchive(dir.path());
            std::string bytes = readFile(archive);
            if (truncate) {
                bytes.resize(bytes.size() * 3 / 4);
            } else {
                const std::size_t at = c.stored ? bytes.find(kMarker) : bytes.size() * 3 / 4;
                ASSERT_NE(at, std::string::npos);
                bytes[at] ^= 0x55;
            }
            writeFile(archive, bytes);

            const fs::path out = dir.path() / "out";
            writeFile(out / "first.txt", "old first\n");
            UnpackOptions replacing;
            replacing.overwrite = true;
            EXPECT_THROW(unpack(*openPayload(archive.string(), 0), out.string(), replacing), ArchiverError);
            EXPECT_EQ(readFile(out / "first.txt"), "old first\n");
            EXPECT_EQ(describeTree(out).size(), 1u) << "something was written";
        }
    }
}

TEST(SfxUnpack, DamagedBgaMembersAreFound) {
    const std::string data = mixedBytes(100 * 1024, 9);
    for (const std::string method : {"GZIP", "BZ2"}) {
        SCOPED_TRACE(method);
        ScratchDir dir;
        std::string bytes = bgaArchive({{"", "a.bin", data}}, method);
        bytes[bytes.size() / 2] ^= 0x55;
        writeFile(dir.path() / "archive", bytes);
        EXPECT_THROW(unpack(*openPayload((dir.path() / "archive").string(), 0), (dir.path() / "out").string(), {}),
                     ArchiverError);
        EXPECT_FALSE(fs::exists(dir.path() / "out" / "a.bin"));
    }
}

// An absolute name lands inside, its root removed, as every reader does.
TEST(SfxUnpack, NamesAndLinksThatLeaveTheDestinationAreRefusedAndTheRestUnpacked) {
    ScratchDir dir;
    const fs::path archive = dir.path() / "archive.zip", out = dir.path() / "box" / "out";
    writeFile(archive, zipArchive({
                           {"../evil.txt", "climbs out"},
                           {"/tmp/absolute-from-archive.txt", "absolute"},
                           {"dir/../../escape.txt", "climbs out through a directory"},
                           {"ok.txt", "fine"},
                           {"up", "../../outside", 0120777},
                           {"in", "ok.txt", 0120777},
                       }));
    const auto report = unpack(*openPayload(archive.string(), 0), out.string(), {});
    EXPECT_EQ(report.problems.size(), 3u);
    EXPECT_EQ(readFile(out / "ok.txt"), "fine");
    EXPECT_EQ(readFile(out / "tmp/absolute-from-archive.txt"), "absolute");
    EXPECT_EQ(fs::read_symlink(out / "in"), "ok.txt");
    EXPECT_EQ(fs::symlink_status(out / "up").type(), fs::file_type::not_found);
    EXPECT_EQ(describeTree(dir.path() / "box").size(), 5u) << "only out, out/ok.txt, out/in and out/tmp/absolute-...";
    EXPECT_FALSE(fs::exists("/tmp/absolute-from-archive.txt"));
}

TEST(SfxUnpack, ALinkIsMadeAfterTheFilesSoNoneIsWrittenThroughIt) {
    // "lnk" is a link to a directory outside, then "lnk/x" a file in a directory of that name:
    // made in archive order, x would land outside.
    ScratchDir dir;
    const fs::path work = dir.path() / "work", outside = dir.path() / "outside";
    fs::create_directories(outside);
    fs::create_directories(work);
    fs::create_symlink("../outside", work / "lnk");
    const std::string quoted = ShellQuote(work.string());
    ASSERT_EQ(RunShell("cd " + quoted +
                       " && tar -cf ../a.tar lnk && rm lnk && mkdir lnk && echo x > lnk/x && tar -rf ../a.tar lnk/x")
                  .status,
              0);
    const auto report = unpack(*openPayload((dir.path() / "a.tar").string(), 0), (dir.path() / "out").string(), {});
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(readFile(dir.path() / "out" / "lnk" / "x"), "x\n");
    EXPECT_EQ(report.problems.size(), 1u) << "the link, whose place a directory took";
}

}  // namespace
