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
        else if (entry.is_regular_file())  // a bomb's output is not read back
            tree[relative] = entry.file_size() > (1 << 20) ? std::to_string(entry.file_size()) + " bytes"
                                                           : tartest::readText(entry.path());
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
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no limit on it can be set";
#endif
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

// ---- the self-extracting programs ----

void put16(std::string &out, uint32_t v) {
    out += static_cast<char>(v & 0xFF), out += static_cast<char>(v >> 8 & 0xFF);
}
void put32(std::string &out, uint32_t v) { put16(out, v & 0xFFFF), put16(out, v >> 16); }

// A stored ZIP of one member, whose central directory names it twice, the second time as b.txt:
// both entries point at the one data range.
std::string sfxZipSharingData() {
    const std::string data = "shared\n";
    const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(data.data()), 7));
    std::string zip;
    put32(zip, 0x04034b50), put16(zip, 10), put16(zip, 0), put16(zip, 0), put32(zip, 0), put32(zip, crc);
    put32(zip, 7), put32(zip, 7), put16(zip, 5), put16(zip, 0);
    zip += "a.txt" + data;
    std::string directory;
    for (const char *name : {"a.txt", "b.txt"}) {
        put32(directory, 0x02014b50), put16(directory, 30), put16(directory, 10), put16(directory, 0);
        put16(directory, 0), put32(directory, 0), put32(directory, crc), put32(directory, 7), put32(directory, 7);
        put16(directory, 5), put32(directory, 0), put32(directory, 0), put32(directory, 0), put32(directory, 0);
        directory += name;
    }
    const uint32_t at = static_cast<uint32_t>(zip.size());
    zip += directory;
    put32(zip, 0x06054b50), put32(zip, 0), put16(zip, 2), put16(zip, 2);
    put32(zip, static_cast<uint32_t>(directory.size())), put32(zip, at), put16(zip, 0);
    return zip;
}

const fs::path kConsoleStub = MIZURU_TEST_BINARY_DIR "/stage/share/mizuru/sfx16.dat";

// The console program with `archive` behind it, as `name` in `dir`.
fs::path programOf(const fs::path &dir, const std::string &archive, const std::string &name = "x.EXE") {
    const fs::path program = dir / name;
    tartest::writeText(program, tartest::readText(kConsoleStub) + archive);
    fs::permissions(program, fs::perms(0755));
    return program;
}

// An LZH archive of a.txt and b.txt that `lha` wrote.
std::string lhaArchive(const fs::path &dir) {
    tartest::writeText(dir / "src/a.txt", "alpha\n");
    tartest::writeText(dir / "src/b.txt", "beta\n");
    EXPECT_EQ(run("cd " + quote(dir / "src") + " && lha -aq " + quote(dir / "a.lzh") + " a.txt b.txt").status, 0);
    return tartest::readText(dir / "a.lzh");
}

// A tar whose one member claims `size` bytes of zeros, as bzip2 streams that follow each other:
// a few KB for more than a gigabyte.
std::string bzip2Bomb(const fs::path &dir, uint64_t size) {
    std::string header = tartest::ustarMember("zeros", '0');
    header.replace(124, 11, tartest::tarOctal(size, 12));
    tartest::sealTarHeader(header);
    const uint64_t chunk = 8u << 20;
    const std::string zeros = compressed(dir / "zeros.bz2", std::string(chunk, '\0'), "bzip2");
    std::string archive = compressed(dir / "head.bz2", header, "bzip2");
    for (uint64_t done = 0; done < size; done += chunk) archive += zeros;
    return archive;
}

struct SfxCase {
    const char *what;
    std::function<fs::path(const fs::path &dir)> make;  // returns the program
    int exit;                                           // its exit status when it unpacks
    std::map<std::string, std::string> unpacked;
    std::string notInOutput = "";  // bytes its messages must not carry
};

// The self-extracting programs keep the same rules: the expansion limit, no data shared between
// members, a cut archive is damaged, names are shown escaped; and they read every archive the
// TAR family's MakeSfx joins to them (.taz, .Z, a lone .gz).
TEST(DamagedMembers, SelfExtractingPrograms) {
    ASSERT_NO_FATAL_FAILURE(tartest::requireTools({"bzip2", "gzip", "compress", "lha"}));
    const auto madeBySfx = [](const fs::path &dir, const std::string &archiveName, const std::string &archive) {
        tartest::writeText(dir / archiveName, archive);
        fs::create_directories(dir / "made");
        const auto made = mizuru::test_support::runMizuruArc({"sfx", "-C", dir / "made", dir / archiveName});
        EXPECT_EQ(made.status, 0) << made.output;
        const std::string stem = archiveName.substr(0, archiveName.rfind('.'));
        return dir / "made" / (stem + ".EXE");
    };
    const SfxCase cases[] = {
        {"a tar.bz2 whose member claims more than the limit",
         [](const fs::path &d) { return programOf(d, bzip2Bomb(d, (uint64_t{1} << 30) + (uint64_t{200} << 20))); },
         1,
         {}},
        {"ZIP members sharing one data range",
         [](const fs::path &d) {
             std::string zip = sfxZipSharingData();
             return programOf(d, zip);
         },
         1,
         {}},
        {"an LZH cut after its last member",
         [](const fs::path &d) {
             const std::string lzh = lhaArchive(d);
             return programOf(d, lzh.substr(0, lzh.size() - 1));  // without the end marker
         },
         1,
         {}},
        {"a name with an escape sequence",
         [](const fs::path &d) {
             return programOf(d, plainTar({{"red\x1b[31m.txt", "red\n"}}));
         },
         0,
         {{"red\x1b[31m.txt", "red\n"}},
         "\x1b"},
        {"a tar under compress, made by MakeSfx",
         [&madeBySfx](const fs::path &d) {
             return madeBySfx(d, "x.taz", compressed(d / "t.Z", plainTar(kThree), "compress -c -f"));
         },
         0,
         {{"a.txt", "alpha\n"}, {"b.txt", "beta\n"}, {"c.txt", "gamma\n"}}},
        {"a lone file under compress, made by MakeSfx",
         [&madeBySfx](const fs::path &d) {
             return madeBySfx(d, "notes.Z", compressed(d / "t.Z", "notes\n", "compress -c -f"));
         },
         0,
         {{"notes", "notes\n"}}},
        {"a lone file under gzip, made by MakeSfx",
         [&madeBySfx](const fs::path &d) {
             return madeBySfx(d, "notes.gz", compressed(d / "t.gz", "notes\n", "gzip -n"));
         },
         0,
         {{"notes", "notes\n"}}},
    };
    for (const SfxCase &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const fs::path program = c.make(dir.path());
        const auto r = run(quote(program) + " -d " + quote(dir / "out") + " 2>&1");
        EXPECT_EQ(r.status, c.exit) << r.output;
        EXPECT_EQ(treeOf(dir / "out"), c.unpacked) << r.output;
        if (!c.notInOutput.empty()) {
            EXPECT_EQ(r.output.find(c.notInOutput), std::string::npos) << r.output;
            const auto listing = run(quote(program) + " -l 2>&1");
            EXPECT_EQ(listing.output.find(c.notInOutput), std::string::npos) << listing.output;
        }
    }
}

}  // namespace
