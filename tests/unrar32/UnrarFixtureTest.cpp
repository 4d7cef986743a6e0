// libunrar32.so on libarchive's RAR fixtures: each extracts to what the fixture's own test
// expects, the listing agrees with bsdtar, multi-volume sets are found beside their first part,
// and what cannot be decoded is named and left unwritten.
#include <algorithm>
#include <cstring>
#include <functional>

#include "tests/unrar32/UnrarTestSupport.h"

using namespace rartest;

namespace {

// The generated data of libarchive's RAR 5 tests: little-endian words k*k - 3k + 1 + magic.
std::string generatedData(int magic, std::size_t size) {
    // Only whole words are filled: 1200 bytes make 300 of them, and up to three bytes left over
    // would stay zero.
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size / 4; ++i) {
        const long long k = static_cast<long long>(i) + 1;
        // k counts from 1 and negative values become 0. With magic 0 the first words are 0, 0, 1
        // and 5: k = 1 and k = 2 both give -1, k = 3 gives 1 and k = 4 gives 5.
        const uint32_t value = static_cast<uint32_t>(std::max<long long>(0, k * k - 3 * k + 1 + magic));
        std::memcpy(&data[i * 4], &value, 4);  // the machine is little-endian, as the data
    }
    return data;
}

// Pairs a path relative to the destination with a check that receives the full path. This lets one
// table mix contents, checksums, sizes, links and directories.
struct Expected {
    std::string path;
    std::function<void(const fs::path &)> check;
};

// The content is captured by value, because the check runs long after the argument is gone.
Expected text(const std::string &path, const std::string &content) {
    return {path, [content](const fs::path &p) { EXPECT_EQ(readBytes(p), content) << p; }};
}
// For binary members whose contents would be too long to write out here.
Expected crc(const std::string &path, uint32_t value) {
    return {path, [value](const fs::path &p) { EXPECT_EQ(crc32Of(readBytes(p)), value) << p; }};
}
// For members where the length is enough, or is combined with a further check on the same path.
Expected size(const std::string &path, uintmax_t bytes) {
    return {path, [bytes](const fs::path &p) { EXPECT_EQ(fs::file_size(p), bytes) << p; }};
}
// The target is compared as the text stored in the link, without resolving it. The assertion
// leaves only this check, so the remaining expectations of the fixture are still tested.
Expected link(const std::string &path, const std::string &target) {
    return {path, [target](const fs::path &p) {
                ASSERT_TRUE(fs::is_symlink(p)) << p;
                EXPECT_EQ(fs::read_symlink(p).string(), target);
            }};
}
Expected directory(const std::string &path) {
    return {path, [](const fs::path &p) { EXPECT_TRUE(fs::is_directory(p)) << p; }};
}

const std::string kTestText = "test text document\r\n";
// The HTML member is recognised by its ending, which would be missing if decoding had stopped
// early.
const std::string kHtmlEnd = "<P STYLE=\"margin-bottom: 0in\"><BR>\n</P>\n</BODY>\n</HTML>";

TEST(UnrarFixtures, EachExtractsToWhatItsOwnTestExpects) {
    // A path may appear in more than one check, as LibarchiveAddingTest.html does: once for its
    // length of 20111, once for its ending and for equality with the copy in testdir. In the last
    // entry fs::equivalent demands the very same file, a hard link, where equal contents would not
    // be enough.
    const struct {
        const char *fixture;
        std::vector<Expected> expected;
    } cases[] = {
        {"rar.rar",
         {text("test.txt", kTestText), text("testdir/test.txt", kTestText), link("testlink", "test.txt"),
          directory("testemptydir")}},
        {"rar_compress_normal.rar",
         {size("LibarchiveAddingTest.html", 20111),
          {"LibarchiveAddingTest.html",
           [](const fs::path &p) {
               const std::string html = readBytes(p);
               EXPECT_TRUE(html.ends_with(kHtmlEnd));
               EXPECT_EQ(html, readBytes(p.parent_path() / "testdir/LibarchiveAddingTest.html"));
           }},
          text("testdir/test.txt", kTestText),
          link("testlink", "LibarchiveAddingTest.html"),
          directory("testemptydir")}},
        {"rar_unicode.rar",
         {text("表だよ/漢字長いファイル名long-filename-in-漢字.txt", "kanji"),
          text("表だよ/新しいフォルダ/新規テキスト ドキュメント.txt", ""), size("abcdefghijklmnopqrsテスト.txt", 16),
          link("表だよ/ファイル", "漢字長いファイル名long-filename-in-漢字.txt")}},
        {"rar_sfx.exe",
         {text("test.txt", "test text file\r\n"), text("testdir/test.txt", "test text file\r\n"),
          size("testshortcut.lnk", 441), directory("testemptydir")}},
        {"rar5_stored.rar", {text("helloworld.txt", "hello libarchive test suite!\n")}},
        {"rar5_compressed.rar", {text("test.bin", generatedData(0, 1200))}},
        {"rar5_solid.rar",
         {crc("test.bin", 0x7cca70cd), crc("test1.bin", 0x7e13b2c6), crc("test2.bin", 0xf166afcb),
          crc("test3.bin", 0x9fb123d9), crc("test4.bin", 0x10c43ed4), crc("test5.bin", 0xb9d155f2),
          crc("test6.bin", 0x36a448ff)}},
        {"rar5_multiarchive_solid.part01.rar",
         {crc("cebula.txt", 0x7E5EC49E), crc("test.bin", 0x7cca70cd), crc("test3.bin", 0x9fb123d9),
          crc("test6.bin", 0x36a448ff), crc("elf-Linux-ARMv7-ls", 0x886F91EB)}},
        {"rar5_unicode.rar",
         {size("👋🌎.txt", 13),
          link("𝒮𝓎𝓂𝒷𝑜𝓁𝒾𝒸 𝐿𝒾𝓃𝓀.txt", "👋🌎.txt"),
          {"Ⓗⓐⓡⓓ Ⓛⓘⓝⓚ.txt", [](const fs::path &p) { EXPECT_TRUE(fs::equivalent(p, p.parent_path() / "👋🌎.txt")); }}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fixture);
        // A new directory for each fixture, since several of them contain members of the same
        // name, such as test.txt.
        ScratchDir dir;
        // The destination is empty, so -u finds every file missing and takes them all.
        const auto result = unrar32().run(extractText("-x -u", fixture(c.fixture), dir / "out"));
        ASSERT_EQ(result.code, 0) << result.output;
        for (const Expected &e : c.expected) e.check(dir.path() / "out" / e.path);
        // A nonzero answer means sound. For the multi-volume fixture this covers data that
        // continues in the parts beside the one named.
        EXPECT_NE(unrar32().checkArchive(fixture(c.fixture).c_str(), 2), 0);
    }
}

TEST(UnrarFixtures, TheListingAgreesWithBsdtarAndCarriesTheHeadersDetails) {
    // bsdtar is required, not optional: without it the test fails instead of being skipped.
    ASSERT_EQ(RunShell("command -v bsdtar").status, 0) << "bsdtar is not installed";
    for (const char *name :
         {"rar.rar", "rar_compress_normal.rar", "rar_unicode.rar", "rar_sfx.exe", "rar4_encrypted.rar",
          "rar5_stored.rar", "rar5_solid.rar", "rar5_unicode.rar", "rar5_encrypted.rar"}) {
        SCOPED_TRACE(name);
        std::string ours;
        // Taken by value so that the slash can be cut off. The library marks directories with a
        // trailing slash, which the bsdtar output compared below does not have.
        for (std::string member : unrar32().names(fixture(name))) {
            if (member.ends_with("/")) member.pop_back();
            ours += member + "\n";
        }
        // The UTF-8 locale lets bsdtar print the Japanese and emoji names as they are. Comparing
        // the whole text also checks the order of the members.
        const auto theirs = RunShell("LC_ALL=C.UTF-8 bsdtar -tf " + ShellQuote(fixture(name)));
        EXPECT_EQ(ours, theirs.output);
    }
    const auto members = unrar32().list(fixture("rar_compress_normal.rar"));
    // Stops here on a wrong count, because the lines below index up to members[4].
    ASSERT_EQ(members.size(), 6u);
    EXPECT_STREQ(members[0].szFileName, "LibarchiveAddingTest.html");
    // The braces make a plain uint32_t from the structure's field before the macro takes its
    // operands by reference.
    EXPECT_EQ(uint32_t{members[0].dwOriginalSize}, 20111u);
    EXPECT_LT(uint32_t{members[0].dwCompressedSize}, 20111u);
    EXPECT_NE(uint32_t{members[0].dwCRC}, 0u);
    EXPECT_STREQ(members[0].szMode, "m3");
    EXPECT_STREQ(members[4].szFileName, "testdir/");
    // 0 means that nothing prevents extraction. For members that cannot be extracted this field
    // holds the error code, as the encrypted and RAR 1.5 tests show.
    EXPECT_EQ(uint32_t{members[0].uFlag}, 0u);
    // The same value that the extraction table expects for the contents of test.bin, so listing
    // and data agree.
    EXPECT_EQ(uint32_t{unrar32().list(fixture("rar5_solid.rar"))[0].dwCRC}, 0x7cca70cdu);
}

TEST(UnrarFixtures, AMultiVolumeSetIsFoundBesideThePartNamedInEitherNaming) {
    ScratchDir dir;
    // The RAR 5 set by its own names, named by a part in the middle.
    for (int part = 1; part <= 4; ++part) {
        const std::string name = "rar5_multiarchive_solid.part0" + std::to_string(part) + ".rar";
        fs::copy_file(fixture(name), dir / name);
    }
    // Naming the third part must list the whole set of nine members, not just those that begin in
    // that part.
    EXPECT_EQ(unrar32().list(dir / "rar5_multiarchive_solid.part03.rar").size(), 9u);
    auto result = unrar32().run(extractText("-x -u", dir / "rar5_multiarchive_solid.part03.rar", dir / "five"));
    ASSERT_EQ(result.code, 0) << result.output;
    // The same checksum as when the set is opened by its first part.
    EXPECT_EQ(crc32Of(readBytes(dir / "five/elf-Linux-ARMv7-ls")), 0x886F91EBu);

    // The RAR 4 set under the old naming: old.rar, old.r00, old.r01, old.r02.
    const char *oldNames[] = {"old.rar", "old.r00", "old.r01", "old.r02"};
    for (int part = 0; part < 4; ++part)
        fs::copy_file(fixture("rar_multivolume.part000" + std::to_string(part + 1) + ".rar"), dir / oldNames[part]);
    // old.r01 is the third part, so the search has to go backwards to old.rar as well as forwards.
    const auto members = unrar32().list(dir / "old.r01");
    ASSERT_EQ(members.size(), 7u);
    EXPECT_STREQ(members[0].szFileName, "ppmd_lzss_conversion_test.txt");
    EXPECT_EQ(uint32_t{members[0].dwOriginalSize}, 241647978u);
    // The patterns leave out the first member, which would unpack to 241647978 bytes, about 240
    // MB.
    result = unrar32().run(extractText("-x -u", dir / "old.rar", dir / "four", "\"testdir/*\" \"testlink\""));
    ASSERT_EQ(result.code, 0) << result.output;
    EXPECT_EQ(readBytes(dir / "four/testdir/test.txt"), kTestText);
    EXPECT_TRUE(readBytes(dir / "four/testdir/LibarchiveAddingTest.html").ends_with(kHtmlEnd));
    EXPECT_EQ(fs::read_symlink(dir / "four/testlink").string(), "LibarchiveAddingTest.html");

    // Without its last part the set is cut short: an error code, nothing half written.
    fs::remove(dir / "old.r02");
    result = unrar32().run(extractText("-x -u", dir / "old.rar", dir / "short", "\"testdir/*\""));
    // Any error code will do. What matters is that the member reaching into the missing part is
    // not left behind incomplete.
    EXPECT_GE(result.code, 0x8000) << result.output;
    EXPECT_FALSE(fs::exists(dir / "short/testdir/LibarchiveAddingTest.html"));
}

TEST(UnrarFixtures, EncryptedMembersAreNamedListedAndNeverWritten) {
    for (const char *name : {"rar4_encrypted.rar", "rar5_encrypted.rar"}) {
        SCOPED_TRACE(name);
        ScratchDir dir;
        const auto members = unrar32().list(fixture(name));
        // The members are a.txt to d.txt in that order. The second and fourth are encrypted, so
        // their flags sit at indexes 1 and 3.
        ASSERT_EQ(members.size(), 4u);
        EXPECT_EQ(uint32_t{members[0].uFlag}, 0u);
        EXPECT_EQ(uint32_t{members[1].uFlag}, static_cast<uint32_t>(MZ_ERROR_PASSWORD_FILE));
        EXPECT_EQ(uint32_t{members[3].uFlag}, static_cast<uint32_t>(MZ_ERROR_PASSWORD_FILE));

        const auto result = unrar32().run(extractText("-x -u", fixture(name), dir / "out"));
        // The code reports the encrypted members although a.txt and c.txt are extracted: one
        // unreadable member neither stops the others nor is hidden by their success.
        EXPECT_EQ(result.code, MZ_ERROR_PASSWORD_FILE);
        EXPECT_NE(result.output.find("b.txt: it is encrypted"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("d.txt: it is encrypted"), std::string::npos) << result.output;
        EXPECT_EQ(readBytes(dir / "out/a.txt"), "This is from a.txt");
        EXPECT_EQ(readBytes(dir / "out/c.txt"), "This is from c.txt");
        EXPECT_FALSE(fs::exists(dir / "out/b.txt"));
        EXPECT_FALSE(fs::exists(dir / "out/d.txt"));

        // Starts with a blank and no command, the form extraction to memory expects; each call
        // adds its pattern.
        const std::string head = " \"" + fixture(name) + "\" ";
        EXPECT_EQ(unrar32().extractToMemory(head + "\"c.txt\"", 100).data, "This is from c.txt");
        EXPECT_EQ(unrar32().extractToMemory(head + "\"b.txt\"", 100).code, MZ_ERROR_PASSWORD_FILE);
        EXPECT_EQ(unrar32().checkArchive(fixture(name).c_str(), 0), 1);  // the headers are sound
        EXPECT_EQ(unrar32().checkArchive(fixture(name).c_str(), 2), 0);  // the data cannot be verified
    }
    // Shared by the two loops below, which give each archive its own subdirectory.
    ScratchDir dir;
    for (const char *name : {"rar_encryption_data.rar", "rar4_solid_encrypted.rar"}) {
        SCOPED_TRACE(name);
        // The headers are readable, so listing works even though none of the data can be
        // extracted.
        EXPECT_GE(unrar32().list(fixture(name)).size(), 2u);
        const auto result = unrar32().run(extractText("-x -u", fixture(name), dir / name));
        EXPECT_EQ(result.code, MZ_ERROR_PASSWORD_FILE) << result.output;
        // Constructing the iterator throws if the directory does not exist, so this requires a
        // destination that was created and is empty.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / name), fs::directory_iterator()), 0);
    }
    for (const char *name : {"rar_encryption_header.rar", "rar5_encrypted_filenames.rar"}) {
        SCOPED_TRACE(name);
        // With encrypted headers not even the names can be read, so opening already fails with
        // handle 0, and a check of the headers alone, mode 0, answers 0.
        EXPECT_EQ(unrar32().openArchive(0, fixture(name).c_str(), 0), 0u);
        const auto result = unrar32().run(extractText("-x -u", fixture(name), dir / name));
        EXPECT_EQ(result.code, MZ_ERROR_PASSWORD_FILE);
        EXPECT_NE(result.output.find("headers are encrypted"), std::string::npos) << result.output;
        EXPECT_EQ(unrar32().checkArchive(fixture(name).c_str(), 0), 0);
    }
}

// Every file member of `archive` extracted into `dir`: it is there and matches the CRC32 its
// header gives (links and directories aside).
void expectEveryFileMatchesItsCrc(const fs::path &archive, const fs::path &dir) {
    // The archive is listed again here, so the sizes and checksums come from its headers and not
    // from values written into the tests.
    for (const auto &member : unrar32().list(archive)) {
        const std::string name = member.szFileName;
        // Directories have no data, and a link would be followed to its target, whose contents
        // belong to another member.
        if (name.ends_with("/") || fs::is_symlink(dir / name)) continue;
        // Ends this helper at the first missing file, but not the calling test, which goes on with
        // its next archive.
        ASSERT_TRUE(fs::is_regular_file(dir / name)) << name;
        EXPECT_EQ(uint32_t{member.dwOriginalSize}, fs::file_size(dir / name)) << name;
        EXPECT_EQ(crc32Of(readBytes(dir / name)), uint32_t{member.dwCRC}) << name;
    }
}

// rar.rar with the extended-time field of its first member claiming every time with all its
// fraction bytes, more than the header holds.
std::string withMalformedExtendedTime() {
    std::string bytes = readBytes(fixture("rar.rar"));
    for (const Rar4Block &block : rar4Blocks(bytes)) {
        // Blocks before the first file header are passed over. After that header is patched the
        // loop ends, so the other members keep their times.
        if (block.type != 0x74) continue;
        // The name size is a 16-bit little-endian number at offset 26 of the header, and the name
        // itself starts at offset 32.
        const std::size_t nameSize =
            static_cast<uint8_t>(bytes[block.offset + 26]) | static_cast<uint8_t>(bytes[block.offset + 27]) << 8;
        // The time field's two flag bytes follow the name directly. For test.txt with its 8
        // characters they are at offsets 40 and 41, and 0xFF in both sets every flag. Bytes are
        // replaced, not inserted, so the header keeps its length.
        patchRar4Header(bytes, block.offset, 32 + nameSize, 0xFF);
        patchRar4Header(bytes, block.offset, 33 + nameSize, 0xFF);
        break;
    }
    return bytes;
}

// What other RAR readers read: solid RAR 4, RAR 2.0 with comments, a malformed extended time,
// RAR 5 file copies and directories; each extracts whole, each file as its CRC says, and checks.
TEST(UnrarFixtures, WhatOtherReadersReadIsReadWholeAndChecks) {
    ScratchDir dir;
    // Written before the table is used, since one of the cases names this file.
    writeBytes(dir / "exttime.rar", withMalformedExtendedTime());
    // `files` is the number of regular files expected on disk, without links and directories, so a
    // member lost without an error is noticed.
    const struct {
        const char *what;
        std::string archive;
        std::size_t files;
    } cases[] = {
        {"solid RAR 4", fixture("rar3-solid.rar"), 2},
        {"RAR 2.0 with archive and file comments", fixture("rar202-comment-nopsw.rar"), 2},
        {"RAR 4 with a malformed extended time", dir / "exttime.rar", 2},
        {"RAR 5 with file copies", fixture("rar5-dups.rar"), 9},
        {"RAR 5 with directories", fixture("rar5-subdirs.rar"), 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path out = dir.path() / "out";
        // The count below covers everything under `out`, so files of an earlier case must not
        // remain.
        fs::remove_all(out);
        const auto result = unrar32().run(extractText("-x -y", c.archive, out));
        EXPECT_EQ(result.code, 0) << result.output;
        EXPECT_NE(unrar32().checkArchive(c.archive.c_str(), 2), 0);
        // After a failure `out` may not exist, and walking it would throw. Skipping to the next
        // case keeps the remaining archives tested.
        if (result.code != 0) continue;
        std::size_t files = 0;
        // is_regular_file follows links, so a link to a file would be counted without the second
        // condition. Each entry adds 0 or 1.
        for (const auto &entry : fs::recursive_directory_iterator(out))
            files += entry.is_regular_file() && !entry.is_symlink();
        EXPECT_EQ(files, c.files);
        expectEveryFileMatchesItsCrc(c.archive, out);
    }
    // A file copy holds the data of the member it names, also to memory.
    const std::string head = " \"" + fixture("rar5-dups.rar") + "\" ";
    // The loop ended with another archive's files in `out`; this one is extracted again to compare
    // its members.
    fs::remove_all(dir.path() / "out");
    ASSERT_EQ(unrar32().run(extractText("-x -y", fixture("rar5-dups.rar"), dir / "out")).code, 0);
    const std::string first = readBytes(dir.path() / "out/stest1.txt");
    // Guards the comparisons below, which would also hold if every file came out empty.
    ASSERT_FALSE(first.empty());
    // stest9.txt is compared on disk and stest5.txt through memory, so both ways of extracting
    // must follow a copy to its source.
    EXPECT_EQ(readBytes(dir.path() / "out/stest9.txt"), first);
    EXPECT_EQ(unrar32().extractToMemory(head + "\"stest5.txt\"", 4096).data, first);
    // The solid archive's second member is the first one's data again, packed in 14 bytes.
    fs::remove_all(dir.path() / "out");
    // Only the second member is asked for, but in a solid archive its data builds on the first.
    // The library has to decode stest1.txt without writing it to get this one right.
    ASSERT_EQ(unrar32().run(extractText("-x -y", fixture("rar3-solid.rar"), dir / "out", "\"stest2.txt\"")).code, 0);
    EXPECT_EQ(readBytes(dir.path() / "out/stest2.txt"), first);
}

// RAR 1.5's own compression is decoded by no library here: such a member is named with the
// reason and left unwritten; the stored member beside it extracts.
TEST(UnrarFixtures, Rar15CompressionIsNamedWithTheReason) {
    ScratchDir dir;
    const auto members = unrar32().list(fixture("rar15-comment.rar"));
    ASSERT_EQ(members.size(), 2u);
    // The listing already gives the reason in the flag, so a caller can know before extracting
    // that this member will fail.
    EXPECT_EQ(uint32_t{members[0].uFlag}, static_cast<uint32_t>(MZ_ERROR_VERSION));
    EXPECT_EQ(uint32_t{members[1].uFlag}, 0u);
    const auto result = unrar32().run(extractText("-x -y", fixture("rar15-comment.rar"), dir / "out"));
    EXPECT_EQ(result.code, MZ_ERROR_VERSION);
    EXPECT_NE(result.output.find("FILE1.TXT: it was packed by RAR 1.5"), std::string::npos) << result.output;
    EXPECT_FALSE(fs::exists(dir / "out/FILE1.TXT"));
    // The checksum comes from the listing. The version error of FILE1.TXT must not keep its
    // neighbour from being written whole.
    EXPECT_EQ(crc32Of(readBytes(dir / "out/FILE2.TXT")), uint32_t{members[1].dwCRC});
}

// Every RAR 4 fixture extracts to what unar extracts from it, byte for byte.
TEST(UnrarFixtures, Rar4FixturesExtractAsUnarExtractsThem) {
    // unar is optional: without it there is nothing to compare with, and the test is skipped.
    if (RunShell("command -v unar").status != 0) GTEST_SKIP() << "unar is not installed";
    for (const char *name : {"rar.rar", "rar_compress_normal.rar", "rar_unicode.rar", "rar3-solid.rar",
                             "rar202-comment-nopsw.rar", "rar_sfx.exe"}) {
        SCOPED_TRACE(name);
        ScratchDir dir;
        ASSERT_EQ(unrar32().run(extractText("-x -y", fixture(name), dir / "ours")).code, 0);
        // -D keeps unar from adding an enclosing directory, so the same relative path names the
        // same member in both trees; -f stops it from asking about existing files.
        ASSERT_EQ(RunShell("unar -q -f -D -o " + ShellQuote(dir / "theirs") + " " + ShellQuote(fixture(name))).status,
                  0);
        std::size_t compared = 0;
        for (const auto &entry : fs::recursive_directory_iterator(dir / "theirs")) {
            // Links are left out, because reading one would only compare its target a second time.
            if (!entry.is_regular_file() || entry.is_symlink()) continue;
            const fs::path relative = fs::relative(entry.path(), dir / "theirs");
            // Our file is looked up under the path it has in unar's tree, so the walk follows what
            // unar extracted.
            EXPECT_EQ(crc32Of(readBytes(dir / "ours" / relative)), crc32Of(readBytes(entry.path()))) << relative;
            ++compared;
        }
        // Without this the test would pass if unar reported success but wrote no files.
        EXPECT_GT(compared, 0u);
    }
}

}  // namespace
