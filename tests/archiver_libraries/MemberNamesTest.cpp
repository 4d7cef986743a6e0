// Member names every reading family handles alike: a rooted name ("\subdir\hello.txt", "/x",
// "C:\x") is extracted inside the destination with its root removed and a note, as every peer
// does; ".." still refuses a member. And one decoding a whole archive: Shift_JIS where the
// names read as Japanese in a family Japanese Windows writes, never KOI8-R read as katakana,
// and tar names as the bytes they are.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mizuru/arcapi.h"
#include "support/ArchiverLibraryApi.h"
#include "support/CraftedArchives.h"
#include "support/ShellTools.h"

namespace {

namespace fs = std::filesystem;
namespace crafted = mizuru::test_support::crafted;
using crafted::StoredMember;
using mizuru::test_support::ArchiverLibraryApi;
using mizuru::test_support::ScratchDir;

struct Family {
    const char *name;
    const char *library, *prefix, *extension;
    std::string (*build)(const std::vector<StoredMember> &);
    std::string (*extract)(const std::string &archive, const std::string &destination);
    bool namesAreBytes;  // tar: names are never decoded
};

std::string quoted(const std::string &text) { return "\"" + text + "\""; }

const Family kFamilies[] = {
    {"LZH", "libunlha32.so", "Unlha", ".lzh", crafted::lzhArchive,
     [](const std::string &a, const std::string &d) { return "x " + quoted(a) + " " + quoted(d + "/"); }, false},
    {"ARJ", "libunarj32j.so", "Unarj", ".arj", crafted::arjArchive,
     [](const std::string &a, const std::string &d) { return "x " + quoted(a) + " " + quoted(d + "/"); }, false},
    {"CAB", "libcab32.so", "Cab", ".cab", crafted::cabArchive,
     [](const std::string &a, const std::string &d) { return "-x " + quoted(a) + " " + quoted(d + "/"); }, false},
    {"BGA", "libbga32.so", "Bga", ".gza", crafted::bgaArchive,
     [](const std::string &a, const std::string &d) { return "x " + quoted(a) + " " + quoted(d + "/"); }, false},
    {"TAR", "libtar32.so", "Tar", ".tar", crafted::tarArchive,
     [](const std::string &a, const std::string &d) { return "x -f " + quoted(a) + " -o " + quoted(d + "/"); }, true},
};

const ArchiverLibraryApi &libraryOf(const Family &family) {
    static std::map<std::string, std::unique_ptr<ArchiverLibraryApi>> loaded;
    auto &api = loaded[family.library];
    if (!api) api = std::make_unique<ArchiverLibraryApi>(family.library, family.prefix);
    return *api;
}

std::string writeArchive(const ScratchDir &dir, const Family &family, const std::vector<StoredMember> &members) {
    const std::string path = (dir.path() / (std::string("crafted") + family.extension)).string();
    std::ofstream(path, std::ios::binary) << family.build(members);
    return path;
}

// Every file under `root`, relative path -> content.
std::map<std::string, std::string> filesUnder(const fs::path &root) {
    std::map<std::string, std::string> files;
    if (!fs::exists(root)) return files;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().lexically_relative(root).string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

TEST(MemberNames, RootedNamesAreExtractedInsideWithTheirRootRemoved) {
    // Each name, and where it lands: in the families of MS-DOS and Windows '\' separates and
    // "C:" is a drive; in tar, a Unix format, both are characters of the name.
    struct Row {
        const char *stored, *data;
        const char *dosPath, *tarPath;  // nullptr: refused
    } rows[] = {
        {"\\subdir\\hello.txt", "hello", "subdir/hello.txt", "\\subdir\\hello.txt"},
        {"/abs/unix.txt", "unix", "abs/unix.txt", "abs/unix.txt"},
        {"C:\\drive.txt", "drive", "drive.txt", "C:\\drive.txt"},
        {"//server/share/unc.txt", "unc", "server/share/unc.txt", "server/share/unc.txt"},
        {"../up.txt", "climbing", nullptr, nullptr},
        {"plain.txt", "plain", "plain.txt", "plain.txt"},
    };
    for (const Family &family : kFamilies) {
        SCOPED_TRACE(family.name);
        std::vector<StoredMember> members;
        std::map<std::string, std::string> expected;
        for (const Row &row : rows) {
            members.push_back({row.stored, row.data});
            if (const char *path = family.namesAreBytes ? row.tarPath : row.dosPath)
                expected[std::string("in/") + path] = row.data;
        }
        ScratchDir dir("mizuru-names");
        const std::string archive = writeArchive(dir, family, members);
        const fs::path destination = dir.path() / "dest/in";
        const auto result = libraryOf(family).run(family.extract(archive, destination.string()));
        // The one member that climbs out is refused, and only it.
        EXPECT_EQ(result.code, MZ_ERROR_UNSAFE_PATH) << result.output;
        EXPECT_EQ(filesUnder(dir.path() / "dest"), expected) << result.output;
        EXPECT_NE(result.output.find("removed from the name"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("up.txt"), std::string::npos) << result.output;
    }
}

TEST(MemberNames, OneDecodingForTheWholeArchiveByWhoMadeIt) {
    // "日本語表.txt" and "資料\見積書.txt" as Japanese Windows stores them (0x5C is 表's second
    // byte); "Анна.txt" and "Вера.txt" in KOI8-R, which are valid Shift_JIS too (a kanji and
    // half-width katakana).
    const std::string japanese1 = "\x93\xFA\x96\x7B\x8C\xEA\x95\x5C.txt";
    const std::string japanese2 = "\x8E\x91\x97\xBF\\\x8C\xA9\x90\xCF\x8F\x91.txt";
    const std::string russian1 = "\xE1\xCE\xCE\xC1.txt";
    const std::string russian2 = "\xF7\xC5\xD2\xC1.txt";
    struct Case {
        const char *what;
        std::vector<StoredMember> members;
        std::vector<std::string> decoded;  // the names listed by a family that decodes
        bool warns;                        // each name kept as bytes with a warning
    } cases[] = {
        {"Shift_JIS",
         {{japanese1, "a"}, {japanese2, "b"}, {"readme.txt", "c"}},
         {"日本語表.txt", "資料/見積書.txt", "readme.txt"},
         false},
        {"KOI8-R", {{russian1, "a"}, {russian2, "b"}, {"readme.txt", "c"}}, {russian1, russian2, "readme.txt"}, true},
    };
    for (const Family &family : kFamilies) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(family.name) + ", " + c.what);
            ScratchDir dir("mizuru-names");
            const std::string archive = writeArchive(dir, family, c.members);
            const auto listed = libraryOf(family).list(archive);
            ASSERT_EQ(listed.size(), c.members.size());
            for (std::size_t i = 0; i < listed.size(); ++i) {
                const bool asciiName = c.members[i].name == "readme.txt";
                if (family.namesAreBytes) {
                    EXPECT_EQ(listed[i].szFileName, c.members[i].name);  // tar: the bytes, no warning
                    EXPECT_EQ(uint32_t{listed[i].uFlag}, 0u);
                } else {
                    EXPECT_EQ(listed[i].szFileName, c.decoded[i]);
                    EXPECT_EQ(uint32_t{listed[i].uFlag},
                              c.warns && !asciiName ? static_cast<uint32_t>(MZ_WARNING_NAME_CONVERSION) : 0u);
                }
            }
            // An undecodable name is a warning for its member: every member is still extracted.
            const fs::path destination = dir.path() / "out";
            const auto result = libraryOf(family).run(family.extract(archive, destination.string()));
            EXPECT_EQ(result.code, c.warns && !family.namesAreBytes ? MZ_WARNING_NAME_CONVERSION : MZ_OK)
                << result.output;
            std::set<std::string> written;
            for (const auto &[name, content] : filesUnder(destination)) written.insert(name);
            std::set<std::string> expected;
            for (std::size_t i = 0; i < c.members.size(); ++i) {
                std::string name = family.namesAreBytes ? c.members[i].name : c.decoded[i];
                expected.insert(name);
            }
            EXPECT_EQ(written, expected) << result.output;
        }
    }
}

}  // namespace
