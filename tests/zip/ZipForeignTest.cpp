// Archives other programs wrote, read as the best independent reader reads them: the old and
// the 64 KiB-window methods, folders marked by their MS-DOS attribute, names in the code pages
// of their makers and in the Unicode Path field, damaged end records and archives cut short,
// wrong sizes. The archives are in tests/zip/data/foreign (its README.md says where each comes
// from); the expected contents are what 7-Zip extracts.
#include <gtest/gtest.h>

#include <map>

#include "mizuru/arcapi.h"
#include "plugins/zip/ZipEngine.h"
#include "tests/zip/ZipCrafting.h"
#include "tests/zip/ZipTestSupport.h"

namespace mizuru::ziptest {
namespace {

namespace z = mizuru::zip;

const std::string kForeign = MIZURU_TEST_SOURCE_DIR "/tests/zip/data/foreign/";

// The files below `root`, relative path -> content.
std::map<std::string, std::string> Tree(const fs::path &root) {
    std::map<std::string, std::string> files;
    if (!fs::exists(root)) return files;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        files[relative] = entry.is_directory() ? "<dir>" : ReadFile(entry.path());
    }
    return files;
}

int32_t CodeOf(const std::function<void()> &action) {
    try {
        action();
    } catch (const z::ZipError &e) {
        return e.code();
    }
    return 0;
}

// Every method we read, written by other programs: extracted as 7-Zip extracts it and passing
// the full check; one byte changed in the compressed data is damage, never a success.
TEST(ZipForeign, MethodsReadAs7ZipReadsThem) {
    RequirePeerTools();
    const char *archives[] = {
        "deflate64-by-7z.zip",                        // distances beyond 32 KiB, lengths beyond 258
        "deflate64-by-commons-compress.zip",          //
        "shrink-by-hwzip.zip",                        // codes up to 13 bits, partial clearing
        "shrunk-by-commons-compress.zip",             //
        "implode-by-hwzip.zip",                       //
        "implode-4k-2trees-by-commons-compress.zip",  // 4 KiB window, literals plain
        "implode-8k-3trees-by-commons-compress.zip",  // 8 KiB window, literal tree
    };
    for (const char *name : archives) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string archive = kForeign + name;
        ASSERT_EQ(RunTool("cd " + Quote(dir / "") + " && mkdir peer && cd peer && 7z x -y " + Quote(archive)).status,
                  0);
        const auto result = z::extract(archive, dir / "ours", {});
        EXPECT_EQ(result.code, 0) << (result.problems.empty() ? "" : result.problems.front());
        EXPECT_EQ(Tree(dir.path() / "ours"), Tree(dir.path() / "peer"));
        EXPECT_EQ(CodeOf([&] { z::check(archive, z::CheckDepth::FullCrc); }), 0);

        // The first member's data with one byte changed in its middle.
        std::string bytes = ReadFile(archive);
        const auto members = z::list(archive);
        const size_t data =
            30 + uint8_t(bytes[26]) + 256 * uint8_t(bytes[27]) + uint8_t(bytes[28]) + 256 * uint8_t(bytes[29]);
        bytes[data + members[0].compressedSize / 2] ^= 0x5A;
        WriteFile(dir.path() / "damaged.zip", bytes);
        const auto damaged = z::extract(dir / "damaged.zip", dir / "damaged", {},
                                        [&](const z::MemberInfo &m) { return m.name == members[0].name; });
        EXPECT_TRUE(damaged.code == MZ_ERROR_FILE_CRC || damaged.code == MZ_ERROR_HUFFMAN_CODE)
            << std::hex << damaged.code;
        EXPECT_FALSE(fs::exists(dir.path() / "damaged" / members[0].name));
        EXPECT_NE(CodeOf([&] { z::check(dir / "damaged.zip", z::CheckDepth::FullCrc); }), 0);
    }
}

// Folders that Windows tools mark by the directory attribute alone, with no trailing '/'.
TEST(ZipForeign, FoldersMarkedByTheirAttributeAreFolders) {
    TempDir dir;
    const auto members = z::list(kForeign + "dos-folders.zip");
    ASSERT_EQ(members.size(), 4u);
    EXPECT_EQ(members[0].name, "Folder/");
    EXPECT_TRUE(members[0].isDirectory);
    EXPECT_EQ(members[1].name, "Folder/Sub/");
    const auto result = z::extract(kForeign + "dos-folders.zip", dir / "out", {});
    EXPECT_EQ(result.code, 0) << (result.problems.empty() ? "" : result.problems.front());
    EXPECT_EQ(Tree(dir.path() / "out"), (std::map<std::string, std::string>{{"Folder", "<dir>"},
                                                                            {"Folder/Sub", "<dir>"},
                                                                            {"Folder/Sub/deep.txt", "deep\n"},
                                                                            {"Folder/file.txt", "file\n"}}));
}

// One decoding for each archive's unmarked names; a marked name wins.
TEST(ZipForeign, NamesReadAsTheirMakersWroteThem) {
    struct Case {
        const char *archive;
        std::vector<std::string> names;
        std::vector<bool> converted;
        int32_t code;
    };
    const Case cases[] = {
        // The Unicode Path field with a CRC matching the stored name wins; a stale one is ignored.
        {"unicode-path.zip", {"Mañana.txt", "stale.txt"}, {true, true}, 0},
        // From MS-DOS, valid CP932 bytes all, yet no Japanese: CP437.
        {"cp437-names.zip", {"Übersicht.txt", "château/naïve.txt"}, {true, true}, 0},
        // From MS-DOS, Japanese: CP932, half-width katakana too (whose bytes are valid UTF-8 in part).
        {"cp932-names.zip", {"ﾃｽﾄ.txt", "資料/会議.doc"}, {true, true}, 0},
        // From Unix: the bytes of a file name, kept, with a warning.
        {"cp932-from-unix.zip", {"\x95\x5c\x8e\xa6.txt"}, {false}, MZ_WARNING_NAME_CONVERSION},
        // The UTF-8 flag wins for its member; the other is read as CP437.
        {"flagged-and-cp437.zip", {"grüße.txt", "ére.txt"}, {true, true}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.archive);
        const auto members = z::list(kForeign + c.archive);
        std::vector<std::string> names;
        std::vector<bool> converted;
        for (const auto &m : members) {
            names.push_back(m.name);
            converted.push_back(m.nameConverted);
        }
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(converted, c.converted);
        TempDir dir;
        const auto result = z::extract(kForeign + c.archive, dir / "out", {});
        EXPECT_EQ(result.code, c.code);
        for (const auto &name : c.names) EXPECT_TRUE(fs::is_regular_file(dir.path() / "out" / name)) << name;
    }
}

// Damaged archives give what 7-Zip and bsdtar salvage, and say they are damaged: the result,
// the listing and the check.
TEST(ZipForeign, DamagedArchivesAreSalvagedAndReported) {
    const std::string a = [] {
        std::string text;
        for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + " of a.txt\n";
        return text;
    }();
    std::string b;
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 256; ++c) b += static_cast<char>(c);
    std::string c = a;
    for (size_t at = c.find("a.txt"); at != std::string::npos; at = c.find("a.txt", at)) c[at] = 'c';
    const std::map<std::string, std::string> all = {{"a.txt", a}, {"b.bin", b}, {"c.txt", c}};
    struct Case {
        const char *archive;
        std::map<std::string, std::string> extracted;
    };
    const Case cases[] = {
        {"cd-offset-minus16.zip", all},  // the end record's offset 16 bytes short
        {"cd-offset-plus16.zip", all},   // 16 bytes too far
        {"cut-in-central-directory.zip", all},
        {"streamed-cut-in-central-directory.zip", all},  // sizes in data descriptors
        {"cut-in-last-member.zip", {{"a.txt", a}, {"b.bin", b}}},
        {"streamed-empty-members-cut.zip", {{"empty.txt", ""}, {"empty.bin", ""}, {"z.txt", "after the empty ones\n"}}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.archive);
        const std::string archive = kForeign + k.archive;
        TempDir dir;
        const auto result = z::extract(archive, dir / "out", {});
        EXPECT_EQ(result.code, MZ_ERROR_HEADER_BROKEN);
        EXPECT_EQ(Tree(dir.path() / "out"), k.extracted);
        z::ArchiveDamage damage;
        EXPECT_EQ(z::list(archive, &damage).size(), 3u);  // the last member is listed, if not extracted
        EXPECT_EQ(damage.code, MZ_ERROR_HEADER_BROKEN);
        for (auto depth : {z::CheckDepth::Directory, z::CheckDepth::FullCrc})
            EXPECT_EQ(CodeOf([&] { z::check(archive, depth); }), MZ_ERROR_HEADER_BROKEN);
        char buffer[64];
        EXPECT_EQ(CodeOf([&] {
                      z::extractToMemory(
                          archive, [](const z::MemberInfo &m) { return m.name == "none"; }, buffer, sizeof buffer);
                  }),
                  MZ_ERROR_HEADER_BROKEN);
    }
}

// A stored member cannot expand: a size that claims 4 GiB more than its bytes is not stopped
// by the expansion limit, but found wrong when its data ends.
TEST(ZipForeign, StoredMemberClaimingMoreIsDamageNotExpansion) {
    TempDir dir;
    const std::string archive = kForeign + "stored-claims-4g-more.zip";
    const auto members = z::list(archive);
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].size, 1300 + (uint64_t{1} << 32));
    const auto result = z::extract(archive, dir / "out", {});
    EXPECT_EQ(result.code, MZ_ERROR_FILE_CRC) << (result.problems.empty() ? "" : result.problems.front());
    EXPECT_EQ(Tree(dir.path() / "out"), (std::map<std::string, std::string>{}));
    std::string buffer(2000, '\0');
    EXPECT_EQ(CodeOf([&] { z::extractToMemory(archive, {}, buffer.data(), buffer.size()); }), MZ_ERROR_FILE_CRC);
}

// Relative links whose target stays inside after "..": made, also when the target climbs back
// out of real directories it walked into (as Info-ZIP's unzip makes them); those that leave,
// or climb back through a link, are refused.
TEST(ZipForeign, RelativeLinksThatStayInsideAreMade) {
    TempDir dir;
    const std::string archive = dir / "links.zip";
    Craft(archive, {{"file", "data"},
                    {"d/e/x", "x"},
                    {"d/link", "../file", 0120777},
                    {"d/e/deeper", "../../file", 0120777},
                    {"d/back", "e/../../file", 0120777},
                    {"dot", ".", 0120777},
                    {"d/through", "../dot/../file", 0120777},
                    {"d/out", "../../outside", 0120777}});
    const auto result = z::extract(archive, dir / "out", {});
    EXPECT_EQ(result.code, MZ_ERROR_UNSAFE_PATH);
    EXPECT_EQ(fs::read_symlink(dir.path() / "out/d/link"), "../file");
    EXPECT_EQ(ReadFile(dir.path() / "out/d/e/deeper"), "data");
    EXPECT_EQ(ReadFile(dir.path() / "out/d/back"), "data");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "out/d/through")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "out/d/out")));

    // Apache Commons Compress's links, made as unzip makes them.
    const std::string links = kForeign + "symlinks-by-commons-compress.zip";
    const auto read = z::extract(links, dir / "links", {});
    EXPECT_EQ(read.code, 0) << (read.problems.empty() ? "" : read.problems.front());
    ASSERT_EQ(RunTool("cd " + Quote(dir / "") + " && mkdir peer && cd peer && unzip -q " + Quote(links)).status, 0);
    EXPECT_EQ(Tree(dir.path() / "links"), Tree(dir.path() / "peer"));
}

}  // namespace
}  // namespace mizuru::ziptest
