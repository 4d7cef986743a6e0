// Archives assembled by hand from the documented layout (assemble_member.sh, data made by the
// gzip and bzip2 programs): the reader must read them, so that it does not merely agree with
// our own writer.
#include "BgaTestSupport.h"

#include <zlib.h>

namespace bgatest {
namespace {

// Assembles small archives member by member with appendAssembled and checks what the reader, the
// extraction, the check and the probe make of them. SetUp puts two payloads on disk for the helper
// to wrap, and the same bytes stay in memory to compare extracted data with. Members are appended
// before a reader is opened, and their order gives the indexes that the checks use.
class HandMade : public ::testing::Test {
protected:
    void SetUp() override {
        text = textLike(40'000, 5);
        writeFile(dir / "text", text);
        writeFile(dir / "small", small);
    }
    std::string archive(const std::string &name) const { return dir / name; }
    ScratchDir dir{"mizuru-bga"};
    Bytes text;
    Bytes small = bytesOf("a few bytes\n");
};

TEST_F(HandMade, EveryDocumentedFormIsRead) {
    const std::string a = archive("hand.gza");
    // The escapes are doubled for the helper: it is handed docs and two backslashes, which become
    // one in the header and read back as docs/. The two numbers are the arc type and the
    // attributes.
    appendAssembled(a, "GZIP", 1, 0x20, "gzip-named", "docs\\\\", "readme.txt", dir / "text");
    // In 0x95 0x5C and 0x83 0x5C the second byte equals a backslash, so splitting the raw bytes at
    // backslashes would cut both characters in two.
    appendAssembled(a, "BZ2\\0", 1, 0x21, "bzip2", "\\x95\\x5c\\\\", "\\x83\\x5c.txt", dir / "text");  // 表\ソ.txt
    appendAssembled(a, "GZIP", 0, 0x20, "raw", "", "old.LZH", dir / "small");  // stored by extension
    appendAssembled(a, "GZIP", 2, 0x20, "raw", "", "notes.txt", dir / "small");
    appendAssembled(a, "GZIP", 0, 0x20, "gzip", "", "packed.txt", dir / "text");
    appendAssembled(a, "GZIP", 1, 0x10, "none", "docs\\\\", "", dir / "small");
    appendAssembled(a, "GZIP", 1, 0x10, "none", "", "by attribute", dir / "small");
    appendAssembled(a, "GZIP", 1, 0x20, "gzip", "nosep", "x.txt", dir / "small");

    ArchiveReader reader(a);
    EXPECT_FALSE(reader.trailingProblem());
    struct Expected {
        const char *name;
        bool directory, stored;
        const Bytes *data;
    } expected[] = {
        {"docs/readme.txt", false, false, &text}, {"表/ソ.txt", false, false, &text},
        {"old.LZH", false, true, &small},         {"notes.txt", false, true, &small},
        {"packed.txt", false, false, &text},      {"docs/", true, false, nullptr},
        {"by attribute/", true, false, nullptr},  {"nosep/x.txt", false, false, &small},
    };
    // ASSERT, since the loop below indexes members() by position and would run past a short list.
    ASSERT_EQ(reader.members().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const Member &m = reader.members()[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(m.name, expected[i].name);
        EXPECT_FALSE(m.problem);
        EXPECT_EQ(m.isDirectory, expected[i].directory);
        EXPECT_EQ(m.stored, expected[i].stored);
        EXPECT_EQ(m.dosDate, 22881);
        EXPECT_EQ(m.dosTime, 25600);
        if (expected[i].data) {
            EXPECT_EQ(extractBytes(reader, m), *expected[i].data);
        }
    }
    EXPECT_EQ(reader.members()[0].method, Method::Gzip);
    EXPECT_EQ(reader.members()[1].method, Method::Bzip2);
    EXPECT_EQ(reader.members()[1].attributes, 0x21);
    const uint32_t crc = static_cast<uint32_t>(crc32(0L, text.data(), static_cast<uInt>(text.size())));
    // gzip uses the same CRC-32 as zlib, so the value can be computed here from the plain text.
    // bzip2 takes its CRC in another bit order, hence the next check asks just whether there is
    // one.
    EXPECT_EQ(reader.members()[0].payloadCrc, crc);
    EXPECT_TRUE(reader.members()[1].payloadCrc);
    EXPECT_TRUE(checkArchive(reader).empty());
    EXPECT_TRUE(looksLikeArchive(a));
}

// The two unreadable members stand between two good ones, so extracting last.txt proves that the
// reader stepped over both. Their problems stay on the members and trailingProblem stays unset.
TEST_F(HandMade, UnknownMethodOrHeaderTypeFailsThatMemberOnly) {
    const std::string a = archive("lenient.gza");
    appendAssembled(a, "GZIP", 1, 0x20, "gzip", "", "first.txt", dir / "text");
    appendAssembled(a, "LZMA", 1, 0x20, "raw", "", "strange.xz", dir / "small");
    appendAssembled(a, "GZIP", 1, 0x20, "gzip", "", "newer.txt", dir / "small", "HEADER_TYPE=1");
    appendAssembled(a, "BZ2\\0", 1, 0x20, "bzip2", "", "last.txt", dir / "small");

    ArchiveReader reader(a);
    ASSERT_EQ(reader.members().size(), 4u);
    EXPECT_FALSE(reader.trailingProblem());
    EXPECT_FALSE(reader.members()[1].method);
    EXPECT_EQ(reader.members()[1].methodText(), "LZMA");
    ASSERT_TRUE(reader.members()[1].problem);
    EXPECT_EQ(reader.members()[1].problem->kind(), ErrorKind::Method);
    ASSERT_TRUE(reader.members()[2].problem);
    EXPECT_EQ(reader.members()[2].problem->kind(), ErrorKind::HeaderType);
    EXPECT_EQ(extractBytes(reader, reader.members()[3]), small);
    try {
        extractBytes(reader, reader.members()[1]);
        ADD_FAILURE() << "extracting a member of an unknown method succeeded";
    } catch (const Error &e) {
        EXPECT_EQ(e.subject(), "strange.xz");
        EXPECT_EQ(e.code(), MZ_ERROR_METHOD);
    }
    const std::vector<Error> failures = checkArchive(reader);
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].subject(), "strange.xz");
    EXPECT_EQ(failures[1].subject(), "newer.txt");
}

// The probe looks past the header: not-gzip.gza and stored.gza wrap the same raw bytes, but arc
// type 1 promises compressed data and 2 does not, so the first is turned down and the second
// accepted.
TEST_F(HandMade, ProbeTellsArchivesFromOtherFiles) {
    appendAssembled(archive("bzip2.bza"), "BZ2\\0", 1, 0x20, "bzip2", "", "a.txt", dir / "text");
    appendAssembled(archive("stored.gza"), "GZIP", 2, 0x20, "raw", "", "a.txt", dir / "small");
    // A good header over data that is no gzip stream.
    appendAssembled(archive("not-gzip.gza"), "GZIP", 1, 0x20, "raw", "", "a.txt", dir / "small");
    writeFile(archive("empty.gza"), {});
    writeFile(archive("text.gza"), text);
    ASSERT_EQ(RunShell("gzip -c < " + ShellQuote(dir / "text") + " > " + ShellQuote(archive("plain.gz"))).status, 0);
    for (const char *name : {"bzip2.bza", "stored.gza"}) EXPECT_TRUE(looksLikeArchive(archive(name))) << name;
    for (const char *name : {"not-gzip.gza", "empty.gza", "text.gza", "plain.gz", "missing.gza"})
        EXPECT_FALSE(looksLikeArchive(archive(name))) << name;
    // A directory, like the missing file above, must give false and not an exception.
    EXPECT_FALSE(looksLikeArchive(dir.path().string()));
}

}  // namespace
}  // namespace bgatest
