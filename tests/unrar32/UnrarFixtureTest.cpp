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
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size / 4; ++i) {
        const long long k = static_cast<long long>(i) + 1;
        const uint32_t value = static_cast<uint32_t>(std::max<long long>(0, k * k - 3 * k + 1 + magic));
        std::memcpy(&data[i * 4], &value, 4);  // the machine is little-endian, as the data
    }
    return data;
}

struct Expected {
    std::string path;
    std::function<void(const fs::path &)> check;
};

Expected text(const std::string &path, const std::string &content) {
    return {path, [content](const fs::path &p) { EXPECT_EQ(readBytes(p), content) << p; }};
}
Expected crc(const std::string &path, uint32_t value) {
    return {path, [value](const fs::path &p) { EXPECT_EQ(crc32Of(readBytes(p)), value) << p; }};
}
Expected size(const std::string &path, uintmax_t bytes) {
    return {path, [bytes](const fs::path &p) { EXPECT_EQ(fs::file_size(p), bytes) << p; }};
}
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
const std::string kHtmlEnd = "<P STYLE=\"margin-bottom: 0in\"><BR>\n</P>\n</BODY>\n</HTML>";

TEST(UnrarFixtures, EachExtractsToWhatItsOwnTestExpects) {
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
        ScratchDir dir;
        const auto result = unrar32().run(extractText("-x -u", fixture(c.fixture), dir / "out"));
        ASSERT_EQ(result.code, 0) << result.output;
        for (const Expected &e : c.expected) e.check(dir.path() / "out" / e.path);
        EXPECT_NE(unrar32().checkArchive(fixture(c.fixture).c_str(), 2), 0);
    }
}

TEST(UnrarFixtures, TheListingAgreesWithBsdtarAndCarriesTheHeadersDetails) {
    ASSERT_EQ(RunShell("command -v bsdtar").status, 0) << "bsdtar is not installed";
    for (const char *name :
         {"rar.rar", "rar_compress_normal.rar", "rar_unicode.rar", "rar_sfx.exe", "rar4_encrypted.rar",
          "rar5_stored.rar", "rar5_solid.rar", "rar5_unicode.rar", "rar5_encrypted.rar"}) {
        SCOPED_TRACE(name);
        std::string ours;
        for (std::string member : unrar32().names(fixture(name))) {
            if (member.ends_with("/")) member.pop_back();
            ours += member + "\n";
        }
        const auto theirs = RunShell("LC_ALL=C.UTF-8 bsdtar -tf " + ShellQuote(fixture(name)));
        EXPECT_EQ(ours, theirs.output);
    }
    const auto members = unrar32().list(fixture("rar_compress_normal.rar"));
    ASSERT_EQ(members.size(), 6u);
    EXPECT_STREQ(members[0].szFileName, "LibarchiveAddingTest.html");
    EXPECT_EQ(uint32_t{members[0].dwOriginalSize}, 20111u);
    EXPECT_LT(uint32_t{members[0].dwCompressedSize}, 20111u);
    EXPECT_NE(uint32_t{members[0].dwCRC}, 0u);
    EXPECT_STREQ(members[0].szMode, "m3");
    EXPECT_STREQ(members[4].szFileName, "testdir/");
    EXPECT_EQ(uint32_t{members[0].uFlag}, 0u);
    EXPECT_EQ(uint32_t{unrar32().list(fixture("rar5_solid.rar"))[0].dwCRC}, 0x7cca70cdu);
}

TEST(UnrarFixtures, AMultiVolumeSetIsFoundBesideThePartNamedInEitherNaming) {
    ScratchDir dir;
    // The RAR 5 set by its own names, named by a part in the middle.
    for (int part = 1; part <= 4; ++part) {
        const std::string name = "rar5_multiarchive_solid.part0" + std::to_string(part) + ".rar";
        fs::copy_file(fixture(name), dir / name);
    }
    EXPECT_EQ(unrar32().list(dir / "rar5_multiarchive_solid.part03.rar").size(), 9u);
    auto result = unrar32().run(extractText("-x -u", dir / "rar5_multiarchive_solid.part03.rar", dir / "five"));
    ASSERT_EQ(result.code, 0) << result.output;
    EXPECT_EQ(crc32Of(readBytes(dir / "five/elf-Linux-ARMv7-ls")), 0x886F91EBu);

    // The RAR 4 set under the old naming: old.rar, old.r00, old.r01, old.r02.
    const char *oldNames[] = {"old.rar", "old.r00", "old.r01", "old.r02"};
    for (int part = 0; part < 4; ++part)
        fs::copy_file(fixture("rar_multivolume.part000" + std::to_string(part + 1) + ".rar"), dir / oldNames[part]);
    const auto members = unrar32().list(dir / "old.r01");
    ASSERT_EQ(members.size(), 7u);
    EXPECT_STREQ(members[0].szFileName, "ppmd_lzss_conversion_test.txt");
    EXPECT_EQ(uint32_t{members[0].dwOriginalSize}, 241647978u);
    result = unrar32().run(extractText("-x -u", dir / "old.rar", dir / "four", "\"testdir/*\" \"testlink\""));
    ASSERT_EQ(result.code, 0) << result.output;
    EXPECT_EQ(readBytes(dir / "four/testdir/test.txt"), kTestText);
    EXPECT_TRUE(readBytes(dir / "four/testdir/LibarchiveAddingTest.html").ends_with(kHtmlEnd));
    EXPECT_EQ(fs::read_symlink(dir / "four/testlink").string(), "LibarchiveAddingTest.html");

    // Without its last part the set is cut short: an error code, nothing half written.
    fs::remove(dir / "old.r02");
    result = unrar32().run(extractText("-x -u", dir / "old.rar", dir / "short", "\"testdir/*\""));
    EXPECT_GE(result.code, 0x8000) << result.output;
    EXPECT_FALSE(fs::exists(dir / "short/testdir/LibarchiveAddingTest.html"));
}

TEST(UnrarFixtures, EncryptedMembersAreNamedListedAndNeverWritten) {
    for (const char *name : {"rar4_encrypted.rar", "rar5_encrypted.rar"}) {
        SCOPED_TRACE(name);
        ScratchDir dir;
        const auto members = unrar32().list(fixture(name));
        ASSERT_EQ(members.size(), 4u);
        EXPECT_EQ(uint32_t{members[0].uFlag}, 0u);
        EXPECT_EQ(uint32_t{members[1].uFlag}, static_cast<uint32_t>(MZ_ERROR_PASSWORD_FILE));
        EXPECT_EQ(uint32_t{members[3].uFlag}, static_cast<uint32_t>(MZ_ERROR_PASSWORD_FILE));

        const auto result = unrar32().run(extractText("-x -u", fixture(name), dir / "out"));
        EXPECT_EQ(result.code, MZ_ERROR_PASSWORD_FILE);
        EXPECT_NE(result.output.find("b.txt: it is encrypted"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("d.txt: it is encrypted"), std::string::npos) << result.output;
        EXPECT_EQ(readBytes(dir / "out/a.txt"), "This is from a.txt");
        EXPECT_EQ(readBytes(dir / "out/c.txt"), "This is from c.txt");
        EXPECT_FALSE(fs::exists(dir / "out/b.txt"));
        EXPECT_FALSE(fs::exists(dir / "out/d.txt"));

        const std::string head = " \"" + fixture(name) + "\" ";
        EXPECT_EQ(unrar32().extractToMemory(head + "\"c.txt\"", 100).data, "This is from c.txt");
        EXPECT_EQ(unrar32().extractToMemory(head + "\"b.txt\"", 100).code, MZ_ERROR_PASSWORD_FILE);
        EXPECT_EQ(unrar32().checkArchive(fixture(name).c_str(), 0), 1);  // the headers are sound
        EXPECT_EQ(unrar32().checkArchive(fixture(name).c_str(), 2), 0);  // the data cannot be verified
    }
    ScratchDir dir;
    for (const char *name : {"rar_encryption_data.rar", "rar4_solid_encrypted.rar"}) {
        SCOPED_TRACE(name);
        EXPECT_GE(unrar32().list(fixture(name)).size(), 2u);
        const auto result = unrar32().run(extractText("-x -u", fixture(name), dir / name));
        EXPECT_EQ(result.code, MZ_ERROR_PASSWORD_FILE) << result.output;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / name), fs::directory_iterator()), 0);
    }
    for (const char *name : {"rar_encryption_header.rar", "rar5_encrypted_filenames.rar"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(unrar32().openArchive(0, fixture(name).c_str(), 0), 0u);
        const auto result = unrar32().run(extractText("-x -u", fixture(name), dir / name));
        EXPECT_EQ(result.code, MZ_ERROR_PASSWORD_FILE);
        EXPECT_NE(result.output.find("headers are encrypted"), std::string::npos) << result.output;
        EXPECT_EQ(unrar32().checkArchive(fixture(name).c_str(), 0), 0);
    }
}

// rar_compress_normal.rar made solid, or made by an old RAR, by rewriting its headers.
TEST(UnrarFixtures, SolidRar4AndOldCompressionVersionsAreNamedWithTheReason) {
    ScratchDir dir;
    const std::string original = readBytes(fixture("rar_compress_normal.rar"));
    std::vector<Rar4Block> files;
    std::size_t mainHeader = 0;
    for (const Rar4Block &block : rar4Blocks(original)) {
        if (block.type == 0x74) files.push_back(block);
        if (block.type == 0x73) mainHeader = block.offset;
    }
    ASSERT_GE(files.size(), 3u);

    std::string solid = original;
    patchRar4Header(solid, mainHeader, 3, static_cast<uint8_t>(solid[mainHeader + 3] | 0x08));
    for (std::size_t i = 1; i < files.size(); ++i)
        patchRar4Header(solid, files[i].offset, 3, static_cast<uint8_t>(solid[files[i].offset + 3] | 0x10));
    writeBytes(dir / "solid.rar", solid);
    auto members = unrar32().list(dir / "solid.rar");
    ASSERT_EQ(members.size(), 6u);
    EXPECT_EQ(uint32_t{members[0].uFlag}, 0u);
    EXPECT_EQ(uint32_t{members[1].uFlag}, static_cast<uint32_t>(MZ_ERROR_FILE_STYLE));
    auto result = unrar32().run(extractText("-x -u", dir / "solid.rar", dir / "solid"));
    EXPECT_EQ(result.code, MZ_ERROR_FILE_STYLE);
    EXPECT_NE(result.output.find(std::string("cannot read ") + members[1].szFileName), std::string::npos)
        << result.output;
    EXPECT_EQ(fs::file_size(dir / "solid/LibarchiveAddingTest.html"), 20111u);  // the first member reads

    std::string old = original;
    patchRar4Header(old, files[0].offset, 24, 20);  // UNP_VER: RAR 2.0
    writeBytes(dir / "old.rar", old);
    members = unrar32().list(dir / "old.rar");
    EXPECT_EQ(uint32_t{members[0].uFlag}, static_cast<uint32_t>(MZ_ERROR_VERSION));
    result = unrar32().run(extractText("-x -u", dir / "old.rar", dir / "old"));
    EXPECT_EQ(result.code, MZ_ERROR_VERSION);
    EXPECT_NE(result.output.find("LibarchiveAddingTest.html: it was packed by RAR 1.5 to 2.x"), std::string::npos)
        << result.output;
    EXPECT_FALSE(fs::exists(dir / "old/LibarchiveAddingTest.html"));
    EXPECT_EQ(readBytes(dir / "old/testdir/test.txt"), kTestText);
}

}  // namespace
