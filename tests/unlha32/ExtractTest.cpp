// Extracting, ExtractMem, listing and CheckArchive through the C entries, on archives that
// `lha` wrote, that we wrote, and that were damaged on purpose.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "plugins/lzh/Archive.h"
#include "plugins/lzh/Crc16.h"
#include "plugins/lzh/Header.h"
#include "tests/unlha32/UnlhaApi.h"

using namespace lzhtest;
using namespace unlhatest;

namespace {

// An archive of a.txt and sub/b.txt written by jlha with `options` (level and method).
std::string lhaArchive(const ScratchDir &dir, const std::string &options, std::vector<uint8_t> &a,
                       std::vector<uint8_t> &b) {
    // The caller gets the packed bytes back through `a` and `b`, to compare with what extraction
    // yields.
    a = textLike(30000, 31);
    b = randomBytes(2000, 32);
    writeFile(dir / "src/a.txt", a);
    writeFile(dir / "src/sub/b.txt", b);
    // The options go into the file name, so "a0o5" gives lha-a0o5.lzh and different options in one
    // directory do not collide.
    std::string archive = dir / ("lha-" + options + ".lzh");
    // jlha runs inside src so that the stored names are the relative a.txt and sub/b.txt; the &&
    // keeps it from running elsewhere if the cd fails.
    RunResult r = run("cd " + quote(dir / "src") + " && jlha " + options + " " + quote(archive) + " a.txt sub/b.txt");
    // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value. The
    // path comes back even when jlha failed.
    EXPECT_EQ(r.status, 0) << r.output;
    return archive;
}

// Packs one file through the library's own `u` command, with in/ as the base directory so that the
// stored name is just `name`. The archive has a fixed name, so a second call on the same
// ScratchDir works on the same ours.lzh.
std::string ourArchive(const ScratchDir &dir, const std::string &name, std::size_t size) {
    writeFile(dir / ("in/" + name), textLike(size, 33));
    std::string archive = dir / "ours.lzh";
    auto r = unlha("u -+ \"" + archive + "\" \"" + (dir / "in") + "/\" \"" + name + "\"");
    EXPECT_EQ(r.code, 0) << r.output;
    return archive;
}

}  // namespace

TEST(UnlhaExtract, ArchivesOfEveryLhaLevelExtractByteIdentical) {
    // A fatal failure inside a helper only leaves that helper; this wrapper ends the test as well.
    ASSERT_NO_FATAL_FAILURE(requireTools({"jlha"}));
    for (const char *options : {"a0o5", "a1o6", "a2o7", "a1z"}) {
        SCOPED_TRACE(options);
        // A new directory in each round, so that files extracted from one archive cannot satisfy
        // the checks of the next.
        ScratchDir dir;
        std::vector<uint8_t> a, b;
        const std::string archive = lhaArchive(dir, options, a, b);
        auto r = unlha("x -+ \"" + archive + "\" \"" + (dir / "out") + "/\"");
        ASSERT_EQ(r.code, 0) << r.output;
        EXPECT_TRUE(readFile(dir / "out/a.txt") == a);
        EXPECT_TRUE(readFile(dir / "out/sub/b.txt") == b);
    }
}

TEST(UnlhaExtract, WithPathsWithoutPathsAndFromAResponseFile) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"jlha"}));
    ScratchDir dir;
    std::vector<uint8_t> a, b;
    const std::string archive = lhaArchive(dir, "a1o7", a, b);
    const std::string q = "\"" + archive + "\" ";

    // The doubled blank after -+ and the one at the end are deliberate input: they must not change
    // how the text is split.
    auto r = unlha("x -+  " + q + "\"" + (dir / "all") + "/\" ");
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(readFile(dir / "all/a.txt") == a);
    EXPECT_TRUE(readFile(dir / "all/sub/b.txt") == b);

    // With -x0 the stored directory is dropped on output, so sub/b.txt lands as flat/b.txt, while
    // the filter still names the member by its full stored path.
    r = unlha("x -+ -x0 " + q + "\"" + (dir / "flat") + "/\" \"sub/b.txt\"");
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(readFile(dir / "flat/b.txt") == b);
    EXPECT_FALSE(fs::exists(dir / "flat/sub"));
    EXPECT_FALSE(fs::exists(dir / "flat/a.txt"));

    // The response file holds a quoted name and a CR LF line end; neither may become part of the
    // name that is matched.
    writeFile(dir / "names.txt", std::string("\"a.txt\"\r\n"));
    r = unlha("x -+ " + q + "\"" + (dir / "listed") + "/\" \"@" + (dir / "names.txt") + "\" ");
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(readFile(dir / "listed/a.txt") == a);
    EXPECT_FALSE(fs::exists(dir / "listed/sub"));

    // A filter that matches no member gives a warning code, not 0.
    r = unlha("x -+ " + q + "\"" + (dir / "none") + "/\" \"nothing-*\"");
    EXPECT_EQ(r.code, MZ_WARNING_NOTHING_DONE);
}

TEST(UnlhaExtract, HostileNamesAndLinksStayInsideTheDestination) {
    ScratchDir dir;
    const std::string archive = dir / "evil.lzh";
    {
        // The block ends the lifetime of the writer and its file before the library opens the
        // archive.
        mizuru::lzh::OutputFile out(archive);
        mizuru::lzh::ArchiveWriter writer(out);
        std::vector<uint8_t> data = {'x'};
        for (const char *name : {"../evil.txt", "/tmp/abs-evil.txt", "ok.txt"}) {
            mizuru::lzh::MemorySource src(data.data(), data.size());
            writer.addFile({name, 1700000000, 0100644, 1}, src, mizuru::lzh::Method::Store);
        }
        // A symbolic link pointing out of the destination, as LHa for UNIX stores links.
        mizuru::lzh::NewHeader link;
        // A link has no data of its own: its path field holds the link's name, a bar and the
        // target, and the mode 0120777 marks it as a symbolic link.
        link.method = "-lhd-";
        link.path = "link|../../outside";
        link.unixMode = 0120777;
        auto header = mizuru::lzh::buildLevel2Header(link);
        // The header goes straight to the output, past the writer, and before finish(), so that it
        // still stands among the members.
        out.write(header.data(), header.size());
        writer.finish();
    }
    auto r = unlha("x -+ \"" + archive + "\" \"" + (dir / "dest") + "/\"");
    EXPECT_EQ(r.code, MZ_ERROR_UNSAFE_PATH) << r.output;
    // ok.txt is stored behind ../evil.txt, so finding it shows that a refused member does not end
    // the run, although the run reports the error.
    EXPECT_TRUE(fs::exists(dir / "dest/ok.txt"));
    EXPECT_FALSE(fs::exists(dir / "evil.txt"));
    // /tmp is shared, so a file of that name may come from elsewhere; it counts only if it holds
    // exactly our one byte. The existence test comes first so that a missing file is not read.
    EXPECT_FALSE(fs::exists("/tmp/abs-evil.txt") && readFile("/tmp/abs-evil.txt") == std::vector<uint8_t>{'x'});
    EXPECT_FALSE(fs::is_symlink(dir / "dest/link"));
}

// A name or a link target is checked as stored, but the system reads it only up to a NUL:
// "..\0/evil.txt" would land one level above the destination, "..\0x" would link to "..".
TEST(UnlhaExtract, NamesAndLinkTargetsHoldingANulAreRefused) {
    using namespace std::string_literals;
    const std::string link = unixModePayload(0120777);
    // The s suffix matters in these rows: a std::string made from a plain literal ends at the
    // first NUL, which would turn "..\0/evil.txt" into "..", a different case.
    const struct {
        const char *what;
        std::vector<Extension> extensions;
        const char *method;
    } cases[] = {
        {"name", {{0x01, "..\0/evil.txt"s}}, "-lh0-"},
        {"UTF-16 name", {{0x01, "decoy.txt"}, {0x44, utf16le("..\0/evil.txt"s)}}, "-lh0-"},
        {"UTF-16 directory", {{0x01, "evil.txt"}, {0x45, utf16le("..\0"s)}}, "-lh0-"},
        {"link path", {{0x01, "..\0/lnk|ok.txt"s}, {0x50, link}}, "-lhd-"},
        {"link target", {{0x01, "lnk|..\0x"s}, {0x50, link}}, "-lhd-"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string archive = dir / "nul.lzh";
        // A harmless member comes first, so each row also shows that what precedes the refused
        // member is extracted and kept.
        std::vector<uint8_t> bytes = level2Member("-lh0-", {{0x01, "ok.txt"}}, "fine");
        // The fourth character tells the methods apart: '0' in "-lh0-" is a stored file and gets
        // data, 'd' in "-lhd-" is a link and gets none.
        const std::vector<uint8_t> hostile = level2Member(c.method, c.extensions, c.method[3] == '0' ? "evil" : "");
        bytes.insert(bytes.end(), hostile.begin(), hostile.end());
        // A zero byte where the next header would begin ends the archive.
        bytes.push_back(0);
        writeFile(archive, bytes);

        // The destination lies one level down, in top/, so that a member climbing by one ".."
        // lands in a directory holding nothing else, where the listing below finds it.
        auto r = unlha("x -+ \"" + archive + "\" \"" + (dir / "top/dest") + "/\"");
        EXPECT_EQ(r.code, MZ_ERROR_UNSAFE_PATH) << r.output;
        EXPECT_EQ(readFile(dir / "top/dest/ok.txt"), (std::vector<uint8_t>{'f', 'i', 'n', 'e'}));
        std::vector<std::string> beside;  // what stands next to the destination
        for (const auto &entry : fs::directory_iterator(dir / "top")) beside.push_back(entry.path().filename());
        EXPECT_EQ(beside, std::vector<std::string>{"dest"});
        // gtest evaluates the streamed message only when the check fails, so read_symlink, which
        // throws on anything but a link, is not reached otherwise.
        EXPECT_FALSE(fs::is_symlink(dir / "top/dest/lnk")) << fs::read_symlink(dir / "top/dest/lnk");
    }
}

// An archive of a Windows LHA archiver whose names are kept in UTF-16 beside code-page names
// (tests/unlha32/data/README.md): the UTF-16 name and directory are preferred, each part read
// on its own, so ÜÖÄüöä/テスト.txt (directory only in UTF-16, name only in Shift_JIS) comes out
// right, as bsdtar extracts it.
TEST(UnlhaExtract, Utf16NamesOfAWindowsArchiverAreRead) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"bsdtar"}));
    ScratchDir dir;
    const std::string archive = MIZURU_TEST_SOURCE_DIR "/tests/unlha32/data/utf16-names.lzh";
    auto r = unlha("x -+ \"" + archive + "\" \"" + (dir / "ours") + "/\"");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(memberNames(archive), (std::vector<std::string>{"ÜÖÄüöä/äöüÄÖÜ.txt", "ÜÖÄüöä/", "ÜÖÄüöä/テスト.txt",
                                                              "テスト/äöüÄÖÜ.txt", "テスト/", "äöüÄÖÜ.txt"}));
    // bsdtar's -C needs a directory that exists, hence the mkdir.
    const RunResult peer =
        run("mkdir -p " + quote(dir / "peer") + " && bsdtar -xf " + quote(archive) + " -C " + quote(dir / "peer"));
    ASSERT_EQ(peer.status, 0) << peer.output;
    // Directories are entries too, with a trailing-slash-free name and no bytes, so a missing or
    // extra directory also makes the trees differ.
    auto tree = [](const std::string &root) {
        std::map<std::string, std::vector<uint8_t>> files;
        for (const auto &entry : fs::recursive_directory_iterator(root))
            files[fs::relative(entry.path(), root).string()] =
                entry.is_regular_file() ? readFile(entry.path()) : std::vector<uint8_t>{};
        return files;
    };
    EXPECT_EQ(tree(dir / "ours"), tree(dir / "peer"));
    // A fixed size as an anchor: two trees that went wrong in the same way would still be equal.
    EXPECT_EQ(readFile(dir / "ours/ÜÖÄüöä/テスト.txt").size(), 25u);
}

TEST(UnlhaExtractMem, FillsTheBufferOrSaysItIsTooSmall) {
    ScratchDir dir;
    const std::string archive = ourArchive(dir, "m.txt", 5000);
    const auto expected = readFile(dir / "in/m.txt");
    // The text has no command letter, since the entry called already says what to do.
    const std::string text = " -+ \"" + archive + "\" \"m.txt\"";
    // A buffer that is too small is still filled: with 4,999 bytes for a member of 5,000, the call
    // reports the error and 4,999 bytes written.
    const struct {
        uint32_t size;
        int32_t code;
        uint32_t written;
    } cases[] = {
        {5000, 0, 5000}, {8000, 0, 5000}, {4999, MZ_ERROR_BUFFER_TOO_SMALL, 4999}, {0, MZ_ERROR_BUFFER_TOO_SMALL, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        // Sixteen bytes of 0xEE behind the size we announce show an overrun, and they keep the
        // vector from being empty in the row of size 0.
        std::vector<uint8_t> buf(c.size + 16, 0xEE);
        // A value that no row expects, so the call must set the count itself, on errors too.
        uint32_t written = 12345;
        EXPECT_EQ(UnlhaApi::get().extractMem(0, text.c_str(), buf.data(), c.size, nullptr, nullptr, &written), c.code);
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(std::memcmp(buf.data(), expected.data(), written), 0);
        EXPECT_EQ(buf[c.size], 0xEE) << "wrote past the buffer";
    }
    uint32_t written = 0;
    std::vector<uint8_t> buf(100);
    std::string missing = " -+ \"" + archive + "\" \"other.txt\"";
    // A name that is not in the archive is an error here, whereas the `x` command answers an
    // unmatched filter with a warning.
    EXPECT_EQ(UnlhaApi::get().extractMem(0, missing.c_str(), buf.data(), 100, nullptr, nullptr, &written),
              MZ_ERROR_NOT_FIND_FILE);
}

TEST(UnlhaList, RecordsDescribeEveryMember) {
    ScratchDir dir;
    const std::string archive = ourArchive(dir, "l.txt", 20000);
    const auto &api = UnlhaApi::get();
    MZ_HARC h = api.openArchive(0, archive.c_str(), MZ_M_PROBE);
    ASSERT_NE(h, 0u);
    MZ_INDIVIDUALINFO info{};
    // findNext needs a search begun by findFirst; on a freshly opened handle it gives its own
    // error code.
    EXPECT_EQ(api.findNext(h, &info), MZ_ERROR_NOT_SEARCH_MODE);
    ASSERT_EQ(api.findFirst(h, "*.txt", &info), 0);
    // The record is packed: copy its fields before comparing (no references to them).
    const uint32_t original = info.dwOriginalSize, compressed = info.dwCompressedSize;
    const uint32_t osType = info.uOSType;
    const uint16_t ratio = info.wRatio, date = info.wDate;
    EXPECT_STREQ(info.szFileName, "l.txt");
    EXPECT_EQ(original, 20000u);
    EXPECT_GT(compressed, 0u);
    EXPECT_LT(compressed, 20000u);
    // The ratio is in thousandths of the original size: 5,000 bytes left of 20,000 would be 250.
    // The tolerance of 1 allows for rounding either way.
    EXPECT_NEAR(ratio, compressed * 1000.0 / 20000, 1.0);
    EXPECT_STREQ(info.szMode, "-lh5-");
    EXPECT_EQ(osType, static_cast<uint32_t>(MZ_OSTYPE_UNIX));
    EXPECT_NE(date, 0);
    // The archive has one member, so the search ends here with -1, the same answer as for a
    // pattern that matches nothing.
    EXPECT_EQ(api.findNext(h, &info), -1);
    EXPECT_EQ(api.findFirst(h, "*.none", &info), -1);
    EXPECT_EQ(api.closeArchive(h), 0);
    // A handle closed twice must give an error code.
    EXPECT_EQ(api.closeArchive(h), MZ_ERROR_HARC_ISNOT_OPENED);

    writeFile(dir / "text.lzh", std::string("not an archive at all, just some words"));
    EXPECT_EQ(api.openArchive(0, (dir / "text.lzh").c_str(), MZ_M_PROBE), 0u);
    EXPECT_EQ(api.openArchive(0, (dir / "missing.lzh").c_str(), MZ_M_PROBE), 0u);
}

TEST(UnlhaCheckArchive, ModesSeeWhatTheyPromise) {
    ScratchDir dir;
    const std::string good = ourArchive(dir, "c.txt", 20000);
    auto bytes = readFile(good);
    mizuru::lzh::ArchiveReader reader(good);
    const auto &m = reader.members()[0];
    auto badData = bytes;
    // Damages one byte in the middle of the compressed data and leaves the headers intact, so only
    // a mode that decodes the data can notice.
    badData[static_cast<std::size_t>(m.dataOffset() + m.compressedSize / 2)] ^= 0x55;
    writeFile(dir / "baddata.lzh", badData);
    auto badSecondHeader = bytes;  // the end marker replaced by a broken header start
    // The last byte was the zero that ends the archive. Made nonzero, it begins another header,
    // which has a method name but stops after ten bytes.
    badSecondHeader.back() = 0x30;
    badSecondHeader.insert(badSecondHeader.end(), {0x00, '-', 'l', 'h', '5', '-', 1, 2, 3});
    writeFile(dir / "badheader.lzh", badSecondHeader);
    writeFile(dir / "text.lzh", std::string("plain text here, certainly not an LZH archive"));

    // The pairs of rows on one file show the difference in depth: RAPID accepts badheader.lzh
    // because its first header is good, while BASIC goes on to the broken one; BASIC in turn
    // accepts baddata.lzh, which FULLCRC rejects.
    const struct {
        std::string file;
        int32_t mode;
        int32_t expected;
    } cases[] = {
        {good, MZ_CHECKARCHIVE_RAPID, 1},
        {good, MZ_CHECKARCHIVE_BASIC, 1},
        {good, MZ_CHECKARCHIVE_FULLCRC, 1},
        {good, MZ_CHECKARCHIVE_ALL, 1},
        {dir / "baddata.lzh", MZ_CHECKARCHIVE_BASIC, 1},
        {dir / "baddata.lzh", MZ_CHECKARCHIVE_FULLCRC, 0},
        {dir / "badheader.lzh", MZ_CHECKARCHIVE_RAPID, 1},
        {dir / "badheader.lzh", MZ_CHECKARCHIVE_ALL, 0},
        {dir / "badheader.lzh", MZ_CHECKARCHIVE_BASIC, 0},
        {dir / "text.lzh", MZ_CHECKARCHIVE_RAPID, 0},
        {dir / "missing.lzh", MZ_CHECKARCHIVE_FULLCRC, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file + " mode " + std::to_string(c.mode));
        // Only zero or nonzero is compared, so a mode may return any nonzero value for a good
        // archive.
        EXPECT_EQ(UnlhaApi::get().checkArchive(c.file.c_str(), c.mode) != 0, c.expected != 0);
    }
}

TEST(UnlhaExtract, DamagedArchivesGiveErrorCodesNotCrashes) {
    ScratchDir dir;
    const std::string good = ourArchive(dir, "d.txt", 6000);
    const auto bytes = readFile(good);
    const std::string bad = dir / "bad.lzh";
    // A fixed seed, so that each run damages the same bytes and a failure can be repeated.
    std::mt19937 rng(5);
    int errors = 0;
    for (int round = 0; round < 150; ++round) {
        auto damaged = bytes;
        // Rounds 0, 3, 6 and so on cut the file, 50 of the 150; the other 100 change a single
        // byte.
        if (round % 3 == 0) {
            // The remainder is from 0 to size - 1, so the file may become empty but is never left
            // whole.
            damaged.resize(rng() % damaged.size());  // truncated
        } else {
            // The mask is from 1 to 255, never 0, so the XOR always changes the byte.
            damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
        }
        writeFile(bad, damaged);
        auto r = unlha("x -+ \"" + bad + "\" \"" + (dir / "out") + "/\"");
        // Codes from 0x8000 up are errors and must come with a message. Below that only 0 passes,
        // so a warning fails the round.
        if (r.code >= 0x8000) {
            ++errors;
            EXPECT_FALSE(r.output.empty());
        } else {
            EXPECT_EQ(r.code, 0) << r.output;
        }
    }
    // Leaves room for at most 19 rounds in which the damage goes unreported.
    EXPECT_GT(errors, 130);
    // A CRC error by name.
    mizuru::lzh::ArchiveReader reader(good);
    auto crcBroken = bytes;
    crcBroken[21] ^= 0xFF;  // the stored data CRC of the level-2 header...
    // The header CRC is computed with its own two bytes set to zero, so they are cleared first.
    // Without a new one the header would no longer match, and the data CRC would not be what is
    // tested.
    crcBroken[27] = crcBroken[28] = 0;
    uint16_t crc = mizuru::lzh::crc16Update(0, crcBroken.data(), reader.members()[0].headerSize);
    // Low byte first: a CRC of 0x1234 is stored as 0x34, 0x12.
    crcBroken[27] = crc & 0xFF;  // ...with the header CRC made right again
    crcBroken[28] = crc >> 8;
    writeFile(bad, crcBroken);
    auto r = unlha("x -+ \"" + bad + "\" \"" + (dir / "crc") + "/\"");
    EXPECT_EQ(r.code, MZ_ERROR_FILE_CRC) << r.output;
    EXPECT_FALSE(fs::exists(dir / "crc/d.txt")) << "a file that failed its CRC was kept";
}

TEST(UnlhaExtract, ANameThatIsNeitherUtf8NorShiftJisIsAWarningNotTheEnd) {
    ScratchDir dir;
    // 0xE9 opens a three-byte UTF-8 sequence and is also a Shift_JIS lead byte, but the '.' (0x2E)
    // behind it can continue neither, so the name is invalid in both.
    const std::string latin1 = "caf\xE9.txt";  // a Latin-1 file name on disk
    writeFile(dir / ("in/" + latin1), std::string("latin"));
    writeFile(dir / "in/ok.txt", std::string("fine"));
    const std::string archive = dir / "names.lzh";
    auto r = unlha("u -+ \"" + archive + "\" \"" + (dir / "in") + "/\" \"" + latin1 + "\" ok.txt");
    ASSERT_EQ(r.code, 0) << r.output;
    auto members = listArchive(archive);
    ASSERT_EQ(members.size(), 2u);
    for (const auto &m : members) {
        const uint32_t flag = m.uFlag;  // a field of a packed record: copied, not referenced
        // The warning is kept per member: only the unconvertible name carries it, and ok.txt stays
        // at 0.
        EXPECT_EQ(flag, std::string(m.szFileName) == "ok.txt" ? 0u : uint32_t(MZ_WARNING_NAME_CONVERSION))
            << m.szFileName;
    }

    r = unlha("x -+ \"" + archive + "\" \"" + (dir / "out") + "/\"");
    // The warning becomes the result of the whole run, yet both files are written, the first under
    // its original bytes.
    EXPECT_EQ(r.code, MZ_WARNING_NAME_CONVERSION) << r.output;
    EXPECT_EQ(readFile(dir / ("out/" + latin1)), (std::vector<uint8_t>{'l', 'a', 't', 'i', 'n'}));
    EXPECT_EQ(readFile(dir / "out/ok.txt"), (std::vector<uint8_t>{'f', 'i', 'n', 'e'}));
}
