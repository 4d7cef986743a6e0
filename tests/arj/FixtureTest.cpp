// Archives made elsewhere (Apache Commons Compress's test files, made on Windows and on UNIX
// with ARJ itself): the host systems' time and mode rules, ARJ 1.x headers, and a file that
// only looks like an archive.
#include <gtest/gtest.h>

#include "plugins/common/MemberRecord.h"
#include "tests/arj/ArjTestSupport.h"

using namespace mizuru::arj;
using namespace arjtest;

namespace {

std::string fixture(const std::string &name) { return std::string(ARJ_FIXTURE_DIR) + "/" + name; }

// Both "bla" archives hold the same two XML files.
void expectBlaMembers(ArchiveReader &reader) {
    ASSERT_EQ(reader.members().size(), 2u);
    const Member &first = reader.members()[0];
    EXPECT_EQ(first.path, "test1.xml");
    EXPECT_EQ(first.originalSize, 30u);
    EXPECT_EQ(reader.members()[1].path, "test2.xml");
    EXPECT_EQ(reader.members()[1].originalSize, 31u);
    const auto bytes = extractBytes(reader, first);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()).rfind("<?xml", 0), 0u);
    for (const Member &m : reader.members()) reader.verify(m);
}

}  // namespace

TEST(ArjFixtures, WindowsArchiveUsesDosTimesAndAttributes) {
    ArchiveReader reader(fixture("bla.arj"));
    EXPECT_EQ(reader.info().hostOs, kHostWin32);
    ASSERT_NO_FATAL_FAILURE(expectBlaMembers(reader));
    const Member &m = reader.members()[0];
    EXPECT_EQ(m.timeField, 0x3946BE5Au);  // 2008-10-06 23:50:52, local time of the writer
    EXPECT_EQ(m.modified, mizuru::plugin::fromDosDateTime(0x3946, 0xBE5A));
    EXPECT_FALSE(m.unixMode());
    EXPECT_EQ(m.dosAttributes(), 0x20);
}

TEST(ArjFixtures, UnixArchiveUsesUnixTimesAndModes) {
    ArchiveReader reader(fixture("bla.unix.arj"));
    EXPECT_EQ(reader.info().hostOs, kHostUnix);
    ASSERT_NO_FATAL_FAILURE(expectBlaMembers(reader));
    const Member &m = reader.members()[0];
    EXPECT_EQ(m.modified, 1223329852);  // 2008-10-06 21:50:52 UTC
    ASSERT_TRUE(m.unixMode());
    EXPECT_EQ(*m.unixMode(), S_IFREG | 0664u);
    EXPECT_EQ(m.dosAttributes(), 0x20);
}

TEST(ArjFixtures, OldHeadersAreReadByTheirOwnSize) {
    ArchiveReader reader(fixture("long-name.arj"));
    ASSERT_EQ(reader.members().size(), 1u);
    const Member &m = reader.members()[0];
    EXPECT_EQ(m.path, std::string(2568, 'a'));
    EXPECT_EQ(m.fileType, kTypeText);
    EXPECT_EQ(m.originalSize, 0u);
    EXPECT_FALSE(m.accessed);
    reader.verify(m);
}

TEST(ArjFixtures, BrokenHeadersAreNotAnArchive) {
    try {
        ArchiveReader reader(fixture("zero_sized_headers-fail.arj"));
        FAIL() << "opened";
    } catch (const Error &e) {
        EXPECT_EQ(e.kind(), ErrorKind::NotAnArchive) << e.what();
    }
    EXPECT_FALSE(looksLikeArchive(fixture("zero_sized_headers-fail.arj")));
    EXPECT_TRUE(looksLikeArchive(fixture("bla.arj")));
}
