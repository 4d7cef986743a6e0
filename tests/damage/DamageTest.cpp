// What a damaged, colliding or linked member does to an extraction, for every family on the
// extraction driver: one table of crafted archives. A damaged member or header costs that
// member only and the result says so; two members never silently share a path; links are made
// after the files they need; a compressed stream is checked to its end.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/ArchiverLibraryApi.h"
#include "support/MizuruArc.h"
#include "tests/arj/ArjTestSupport.h"
#include "tests/tar32/TarTestSupport.h"

namespace {

namespace fs = std::filesystem;
using mizuru::test_support::ArchiverLibraryApi;
using mizuru::test_support::quote;
using mizuru::test_support::run;
using mizuru::test_support::ScratchDir;

// Any code of 0x8000 and above: the exact one depends on where the damage makes the decoder
// stop.
constexpr int32_t kAnyError = -2;

struct Family {
    const char *name;
    const ArchiverLibraryApi &(*library)();
    std::string (*extractText)(const std::string &archive, const std::string &dir, const std::string &extra);
};

const ArchiverLibraryApi &tarLibrary() { return tartest::tar32(); }
const ArchiverLibraryApi &arjLibrary() {
    static const ArchiverLibraryApi api("libunarj32j.so", "Unarj");
    return api;
}

const Family kTar{"tar", tarLibrary, [](const std::string &archive, const std::string &dir, const std::string &extra) {
                      return tartest::extractCommand(archive, dir, extra);
                  }};
const Family kArj{"arj", arjLibrary, [](const std::string &archive, const std::string &dir, const std::string &extra) {
                      return "x -+ " + extra + " \"" + archive + "\" \"" + dir + "/\"";
                  }};

// The extracted tree: files with their content, symbolic links as "-> target".
std::map<std::string, std::string> treeOf(const fs::path &root) {
    std::map<std::string, std::string> tree;
    if (!fs::exists(root)) return tree;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = entry.path().lexically_relative(root).string();
        if (entry.is_symlink())
            tree[relative] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            tree[relative] = tartest::readText(entry.path());
    }
    return tree;
}

std::string bytesToText(const std::vector<uint8_t> &bytes) { return std::string(bytes.begin(), bytes.end()); }

// ---- tar fixtures ----

std::string plainTar(const std::vector<std::pair<std::string, std::string>> &files) {
    std::string tar;
    for (const auto &[name, data] : files) tar += tartest::ustarMember(name, '0', data);
    return tar + tartest::ustarEnd();
}

// `tar` compressed by `command` (a filter reading standard input), as the file `path`.
std::string compressed(const fs::path &path, const std::string &tar, const std::string &command) {
    const fs::path plain = path.string() + ".plain";
    tartest::writeText(plain, tar);
    EXPECT_EQ(run(command + " < " + quote(plain) + " > " + quote(path)).status, 0) << command;
    return tartest::readText(path);
}

// Writes `bytes` with the byte at `at` (from the end when negative) changed.
std::string flipped(const fs::path &path, std::string bytes, long at, unsigned char mask = 0x01) {
    bytes[static_cast<std::size_t>(at < 0 ? static_cast<long>(bytes.size()) + at : at)] ^= static_cast<char>(mask);
    tartest::writeText(path, bytes);
    return path;
}

const std::vector<std::pair<std::string, std::string>> kThree = {
    {"a.txt", "alpha\n"}, {"b.txt", "beta\n"}, {"c.txt", "gamma\n"}};

// ---- ARJ fixtures ----

// An archive `arj` made of a.txt, b.txt, c.txt stored (method 0), with `edit` applied to b's
// basic header and its CRC made right again.
std::string arjWithEditedB(const fs::path &dir, const std::function<void(std::vector<uint8_t> &, std::size_t)> &edit,
                           const std::string &switches = "-m0", bool symlinkB = false) {
    const std::string src = dir / "src", archive = dir / "edited.arj";
    arjtest::materialise(src, {{"a.txt", arjtest::textLike(300, 1)}, {"c.txt", arjtest::textLike(300, 3)}});
    if (symlinkB)
        fs::create_symlink("c.txt", src + "/b.txt");
    else
        arjtest::materialise(src, {{"b.txt", arjtest::textLike(300, 2)}});
    arjtest::arjAdd(src, archive, switches, "a.txt b.txt c.txt");
    auto bytes = arjtest::readFile(archive);
    const arjtest::Block b = arjtest::headerOf(archive, bytes, "b.txt");
    edit(bytes, b.basic);
    arjtest::reseal(bytes, b);
    arjtest::writeFile(archive, bytes);
    return archive;
}

void renameTo(std::vector<uint8_t> &bytes, std::size_t basic, const std::string &from, const std::string &to) {
    auto at = std::search(bytes.begin() + static_cast<long>(basic), bytes.end(), from.begin(), from.end());
    std::copy(to.begin(), to.end(), at);
}

const std::string kA = bytesToText(arjtest::textLike(300, 1));
const std::string kC = bytesToText(arjtest::textLike(300, 3));

struct Case {
    const Family &family;
    const char *what;
    std::function<std::string(const fs::path &dir)> make;  // writes the archive, returns its path
    int32_t code;                                          // of the extraction
    std::map<std::string, std::string> extracted;
    std::string extra = "";                // switches of the extraction
    std::vector<std::string> listed = {};  // when set: what the listing shows ...
    int32_t listEnd = -1;                  // ... and ends with
    int checkPasses = -1;                  // when set: the verdict of a full check
    bool anyTree = false;                  // what came out before the damage was found varies
};

void expectCode(int32_t actual, int32_t expected, const std::string &output) {
    if (expected == kAnyError)
        EXPECT_GE(actual, 0x8000) << output;
    else
        EXPECT_EQ(actual, expected) << output;
}

TEST(DamagedMembers, EveryFamilyThroughTheDriver) {
    ASSERT_NO_FATAL_FAILURE(tartest::requireTools({"gzip", "bzip2", "python3", "arj"}));
    const Case cases[] = {
        // A compressed tar is read to the end of its stream: the gzip trailer's CRC-32 and
        // length are checked (the members came out; the result says the stream is damaged).
        {kTar,
         "gzip CRC-32 wrong",
         [](const fs::path &d) {
             return flipped(d / "a.tgz", compressed(d / "t.gz", plainTar(kThree), "gzip -n"), -8);
         },
         MZ_ERROR_FILE_CRC,
         {{"a.txt", "alpha\n"}, {"b.txt", "beta\n"}, {"c.txt", "gamma\n"}},
         "",
         {"a.txt", "b.txt", "c.txt"},
         MZ_ERROR_FILE_CRC,
         0},
        {kTar,
         "gzip length wrong",
         [](const fs::path &d) {
             return flipped(d / "a.tgz", compressed(d / "t.gz", plainTar(kThree), "gzip -n"), -2);
         },
         MZ_ERROR_FILE_CRC,
         {{"a.txt", "alpha\n"}, {"b.txt", "beta\n"}, {"c.txt", "gamma\n"}},
         "",
         {},
         -1,
         0},
        {kTar,
         "deflate data wrong",
         [](const fs::path &d) {
             const std::string tar = plainTar({{"big.txt", bytesToText(arjtest::textLike(40000, 4))}});
             return flipped(d / "a.tgz", compressed(d / "t.gz", tar, "gzip -n"), 200, 0x10);
         },
         kAnyError,
         {},
         "",
         {},
         -1,
         0,
         true},
        // A stored gzip whose first tar header got one flipped byte: not a lone compressed file
        // of garbage.
        {kTar,
         "tar header damaged inside gzip",
         [](const fs::path &d) {
             const std::string stored = compressed(
                 d / "t.gz", plainTar(kThree),
                 "python3 -c 'import gzip,sys; sys.stdout.buffer.write(gzip.compress(sys.stdin.buffer.read(), 0))'");
             return flipped(d / "a.tgz", stored, 10 + 5 + 1);
         },
         kAnyError,
         {},
         "",
         {},
         -1,
         0},
        {kTar,
         "bzip2 stream cut after the end marker",
         [](const fs::path &d) {
             const std::string bz = compressed(d / "t.bz2", plainTar(kThree), "bzip2");
             tartest::writeText(d / "a.tar.bz2", bz.substr(0, bz.size() - 4));
             return (d / "a.tar.bz2").string();
         },
         kAnyError,
         {},
         "",
         {},
         -1,
         0},
        // Two members on one path: tar's later copy of a member replaces the earlier (reported);
        // different members refuse the later one.
        {kTar,
         "a later copy of a member",
         [](const fs::path &d) {
             tartest::writeText(d / "a.tar", plainTar({{"x", "one"}, {"x", "two"}}));
             return (d / "a.tar").string();
         },
         MZ_OK,
         {{"x", "two"}}},
        {kTar,
         "two directories' files without paths",
         [](const fs::path &d) {
             tartest::writeText(d / "a.tar", plainTar({{"e/x", "from e"}, {"f/x", "from f"}}));
             return (d / "a.tar").string();
         },
         MZ_ERROR_SAME_NAME,
         {{"x", "from e"}},
         "--use-directory=0"},
        {kTar,
         "a symbolic link, then a file of its name",
         [](const fs::path &d) {
             tartest::writeText(d / "a.tar", tartest::ustarMember("x", '2', "", "elsewhere") +
                                                 tartest::ustarMember("x", '0', "data") + tartest::ustarEnd());
             return (d / "a.tar").string();
         },
         MZ_OK,
         {{"x", "data"}}},
        {kTar,
         "a chain of hard links",
         [](const fs::path &d) {
             tartest::writeText(d / "a.tar", tartest::ustarMember("f", '0', "data") +
                                                 tartest::ustarMember("h1", '1', "", "f") +
                                                 tartest::ustarMember("h2", '1', "", "h1") + tartest::ustarEnd());
             return (d / "a.tar").string();
         },
         MZ_OK,
         {{"f", "data"}, {"h1", "data"}, {"h2", "data"}}},
        {kTar,
         "a damaged header between members",
         [](const fs::path &d) {
             std::string b = tartest::ustarMember("b.txt", '0', "beta\n");
             b[0] = 'B';  // the checksum no longer matches
             tartest::writeText(d / "a.tar", tartest::ustarMember("a.txt", '0', "alpha\n") + b +
                                                 tartest::ustarMember("c.txt", '0', "gamma\n") + tartest::ustarEnd());
             return (d / "a.tar").string();
         },
         MZ_ERROR_HEADER_BROKEN,
         {{"a.txt", "alpha\n"}, {"c.txt", "gamma\n"}},
         "",
         {"a.txt", "c.txt"},
         MZ_ERROR_HEADER_BROKEN,
         0},

        // ARJ: a member whose data cannot be read costs that member only.
        {kArj,
         "a stored member whose sizes disagree",
         [](const fs::path &d) {
             return arjWithEditedB(d, [](auto &bytes, std::size_t at) { bytes[at + 16] ^= 0x01; });
         },
         MZ_ERROR_HEADER_BROKEN,
         {{"a.txt", kA}, {"c.txt", kC}},
         "",
         {"a.txt", "b.txt", "c.txt"},
         -1,
         0},
        {kArj,
         "a method-8 member carrying data",
         [](const fs::path &d) { return arjWithEditedB(d, [](auto &bytes, std::size_t at) { bytes[at + 5] = 8; }); },
         MZ_ERROR_HEADER_BROKEN,
         {{"a.txt", kA}, {"c.txt", kC}}},
        {kArj,
         "a member of an earlier member's name",
         [](const fs::path &d) {
             return arjWithEditedB(d, [](auto &bytes, std::size_t at) { renameTo(bytes, at, "b.txt", "a.txt"); });
         },
         MZ_ERROR_SAME_NAME,
         {{"a.txt", kA}, {"c.txt", kC}}},
        {kArj,
         "a symbolic link of an earlier file's name",
         [](const fs::path &d) {
             return arjWithEditedB(
                 d, [](auto &bytes, std::size_t at) { renameTo(bytes, at, "b.txt", "a.txt"); }, "-a1", true);
         },
         MZ_ERROR_SAME_NAME,
         {{"a.txt", kA}, {"c.txt", kC}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.family.name) + ": " + c.what);
        ScratchDir dir;
        const std::string archive = c.make(dir.path());
        const ArchiverLibraryApi &library = c.family.library();

        const auto extraction = library.run(c.family.extractText(archive, dir / "out", c.extra));
        expectCode(extraction.code, c.code, extraction.output);
        if (!c.anyTree) EXPECT_EQ(treeOf(dir / "out"), c.extracted) << extraction.output;

        // mizuru-arc says the same through the component.
        const auto arc =
            mizuru::test_support::runMizuruArc({"extract", "-C", dir / "arc", "-o", "UserOptions=" + c.extra, archive});
        EXPECT_EQ(arc.status, c.code == MZ_OK ? 0 : 1) << arc.output;
        if (!c.anyTree) EXPECT_EQ(treeOf(dir / "arc"), c.extracted) << arc.output;

        if (!c.listed.empty()) {
            const auto listing = library.listWithEnd(archive);
            std::vector<std::string> names;
            for (const auto &info : listing.members) names.emplace_back(info.szFileName);
            EXPECT_EQ(names, c.listed);
            EXPECT_EQ(listing.end, c.listEnd);
        }
        if (c.checkPasses >= 0)
            EXPECT_EQ(library.checkArchive(archive.c_str(), MZ_CHECKARCHIVE_FULLCRC) != 0, c.checkPasses == 1);
    }
}

// mizuru-arc cat sizes its buffer by the data, not by what a header claims: a 100-byte ARJ whose
// member claims 1 GiB is an error, not a 1 GiB allocation (the address space is capped below it).
TEST(DamagedMembers, CatDoesNotTrustADeclaredSize) {
    ASSERT_NO_FATAL_FAILURE(tartest::requireTools({"arj"}));
    ScratchDir dir;
    const std::string src = dir / "src", archive = dir / "claims.arj";
    arjtest::materialise(src, {{"big.txt", arjtest::textLike(10, 1)}});
    ASSERT_NO_FATAL_FAILURE(arjtest::arjAdd(src, archive, "-m0", "big.txt"));
    auto bytes = arjtest::readFile(archive);
    const arjtest::Block b = arjtest::headerOf(archive, bytes, "big.txt");
    arjtest::putU32(bytes, b.basic + 16, (1u << 30) - 16);  // the original size, just under 1 GiB
    arjtest::reseal(bytes, b);
    arjtest::writeFile(archive, bytes);
    const auto r = run("ulimit -v 786432; " + mizuru::test_support::mizuruArcCommand({"cat", archive, "big.txt"}));
    EXPECT_EQ(r.status, 1) << r.output;  // the library's error, not the component's out of memory
    EXPECT_NE(r.output.find("library returned"), std::string::npos) << r.output;
}

}  // namespace
