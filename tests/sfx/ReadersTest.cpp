// The self-extracting programs' readers, in process, over archives the peer tools write (and
// BGA archives put together by hand): each unpacks to the tree that was packed.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "SfxTestSupport.h"
#include "plugins/common/ArchiverError.h"
#include "sfx/core/Payload.h"
#include "sfx/core/Unpack.h"

using namespace sfxtest;
using mizuru::sfx::openPayload;
using mizuru::sfx::unpack;

namespace {

// Each test makes archives in a scratch directory, opens them with openPayload, checks the format
// name the reader reports, and unpacks them into a sibling directory. The first test is driven by
// a table: a PeerArchive row decides which source tree is built and which shell command packs it,
// and the unpacked tree must then match the source as a whole. The second builds BGA bytes in
// memory and compares the unpacked files one by one with the data that went in.
struct PeerArchive {
    const char *name;
    const char *format;   // what the reader calls it
    std::string command;  // run in the source tree; ARCHIVE stands for the archive's path
    // The source tree is built with these features and compared whole, so a row may ask only for
    // what its command and format keep.
    Features features;
};

// Each pass searches from the start again, so the path put in must not itself contain ARCHIVE. The
// row with two gzip members needs two passes.
std::string withArchive(std::string command, const std::string &archive) {
    for (std::size_t at; (at = command.find("ARCHIVE")) != std::string::npos;)
        command.replace(at, 7, ShellQuote(archive));
    return command;
}

class SfxReaders : public ::testing::Test {
protected:
    // Directories in the source tree get their mode from the umask (0777 becomes 0755), and the
    // shell commands inherit it.
    void SetUp() override { ::umask(022); }
};

TEST_F(SfxReaders, UnpackWhatThePeerToolsWrite) {
    Features all{true, true, true, true, true};
    Features filesOnly{true, false, false, false, true};
    // In the last row the cut at 100000 bytes falls inside a 512-byte tar block (195 blocks end at
    // 99840), so the reader must carry a partial block from one gzip member into the next.
    const PeerArchive cases[] = {
        {"zip -y", "ZIP", "zip -qry ARCHIVE .", all},
        {"zip forced to Zip64", "ZIP", "zip -qr -fz ARCHIVE .", filesOnly},
        {"7z zip with bzip2", "ZIP", "7z a -tzip -mm=BZip2 ARCHIVE . >/dev/null", filesOnly},
        // jlha keeps no Unix modes.
        {"jlha",
         "LZH",
         "jlha c ARCHIVE readme.txt empty.txt data bin long >/dev/null",
         {false, false, false, true, false}},
        {"gcab stored",
         "CAB",
         "gcab -c ARCHIVE readme.txt empty.txt data/mixed.bin data/deep/nested/note.txt bin/tool.sh",
         {false, false, false, false, false}},
        {"gcab MSZIP",
         "CAB",
         "gcab -c -z ARCHIVE readme.txt empty.txt data/mixed.bin data/deep/nested/note.txt bin/tool.sh",
         {false, false, false, false, false}},
        {"GNU tar", "tar", "tar -cf ARCHIVE .", all},
        {"GNU tar, gzip", "tar.gz", "tar -czf ARCHIVE .", all},
        {"pax tar, bzip2", "tar.bz2", "tar --format=pax -cjf ARCHIVE .", all},
        // One tar stream compressed as two gzip members one after the other (as "cat a.gz b.gz").
        {"tar in two gzip members", "tar.gz",
         "tar -cf ../whole.tar . && head -c 100000 ../whole.tar | gzip -c > ARCHIVE && "
         "tail -c +100001 ../whole.tar | gzip -c >> ARCHIVE",
         all},
    };
    for (const PeerArchive &peer : cases) {
        SCOPED_TRACE(peer.name);
        ScratchDir dir;
        const fs::path source = dir.path() / "source", out = dir.path() / "out";
        makeSourceTree(source, peer.features);
        const auto made = RunShell("cd " + ShellQuote(source.string()) + " && " +
                                   withArchive(peer.command, (dir.path() / "archive").string()));
        ASSERT_EQ(made.status, 0) << made.output;
        const fs::path archive = madeArchive(dir.path());

        // Catching here lets the remaining rows run after one reader fails.
        try {
            auto opened = openPayload(archive.string(), 0);
            EXPECT_STREQ(opened->format(), peer.format);
            const auto report = unpack(*opened, out.string(), {});
            EXPECT_TRUE(report.complete()) << (report.problems.empty() ? "" : report.problems.front());
            EXPECT_EQ(describeTree(out), describeTree(source));
        } catch (const mizuru::plugin::ArchiverError &error) {
            ADD_FAILURE() << error.what();
        }
    }
}

TEST_F(SfxReaders, UnpackBgaArchivesOfBothMethods) {
    const std::string big = mixedBytes(200 * 1024, 3);
    // A true fourth value stores the data as it is, whatever the method. empty.txt is still
    // compressed, so its payload is a nonempty stream that expands to nothing.
    const std::vector<BgaMember> members = {
        {"", "readme.txt", "hello\n"}, {"sub\\", "", ""},
        {"sub\\", "big.bin", big},     {"sub\\", "kept.zip", "PK not really a zip", true},
        {"", "empty.txt", ""},         {"", "\x93\xFA\x96\x7B.txt", "shift_jis name\n"},  // 日本 in Shift_JIS
    };
    for (const std::string method : {"GZIP", "BZ2"}) {
        SCOPED_TRACE(method);
        ScratchDir dir;
        const fs::path archive = dir.path() / "archive";
        writeFile(archive, bgaArchive(members, method));
        auto opened = openPayload(archive.string(), 0);
        EXPECT_STREQ(opened->format(), "BGA");
        const auto report = unpack(*opened, (dir.path() / "out").string(), {});
        EXPECT_TRUE(report.complete()) << (report.problems.empty() ? "" : report.problems.front());
        EXPECT_EQ(readFile(dir.path() / "out" / "readme.txt"), "hello\n");
        EXPECT_EQ(readFile(dir.path() / "out" / "sub" / "big.bin"), big);
        EXPECT_EQ(readFile(dir.path() / "out" / "sub" / "kept.zip"), "PK not really a zip");
        // readFile also returns an empty string for a missing file, so the file's existence is
        // checked instead.
        EXPECT_TRUE(fs::is_regular_file(dir.path() / "out" / "empty.txt"));
        // The Shift_JIS bytes of the member name must come out as UTF-8.
        EXPECT_EQ(readFile(dir.path() / "out" / "\xE6\x97\xA5\xE6\x9C\xAC.txt"), "shift_jis name\n");
    }
}

}  // namespace
