// libtar32.so through its C entries: listing, type codes, lone compressed files, ExtractMem,
// CheckArchive, the switches, archives replaced only when complete, progress and damaged input.
#include <algorithm>
#include <vector>

#include "platform/Messages.h"
#include "tests/tar32/TarTestSupport.h"

using namespace tartest;

namespace {

// Packs `names`, which the caller quotes, relative to dir/src and returns the archive's path, so
// the call can stand where a path is needed. It uses EXPECT, so after a failure the calling test
// goes on.
std::string pack(const ScratchDir &dir, const std::string &archive, const std::string &switches,
                 const std::string &names) {
    const auto result = tar32().run("c " + switches + " -f \"" + archive + "\" -o \"" + (dir / "src") + "/\" " + names);
    EXPECT_EQ(result.code, 0) << result.output;
    return archive;
}

TEST(TarLibrary, ListsEveryMemberWithItsRecord) {
    ScratchDir dir;
    makeSampleTree(dir / "src");
    const std::string archive = pack(dir, dir / "a.tgz", "-z", "\"notes.txt\" \"empty\" \"link\" \"sub\"");
    // Members come in archive order: the names as the command gave them, and a directory before
    // what it contains. The list below is compared in that order, and directories end in '/'.
    const auto members = tar32().list(archive);
    std::vector<std::string> names;
    for (const auto &m : members) names.push_back(m.szFileName);
    EXPECT_EQ(names, (std::vector<std::string>{"notes.txt", "empty/", "link", "sub/", "sub/deep/", "sub/deep/leaf.txt",
                                               kLongName}));
    // notes.txt was named first in the command, so it is the first record.
    const MZ_INDIVIDUALINFO &notes = members[0];
    EXPECT_EQ(uint32_t{notes.dwOriginalSize}, 200000u);
    EXPECT_GT(uint32_t{notes.dwCompressedSize}, 0u);
    EXPECT_LT(uint32_t{notes.dwCompressedSize}, uint32_t{notes.dwOriginalSize});  // its share of the gzip stream
    EXPECT_EQ(uint32_t{notes.uOSType}, static_cast<uint32_t>(MZ_OSTYPE_UNIX));
    EXPECT_STREQ(notes.szMode, "gzip");
    EXPECT_NE(uint32_t{notes.wDate}, 0u);
    // The pattern "*" has to match directories and names with slashes for the two counts to agree.
    EXPECT_EQ(tar32().names(archive).size(), tar32().list(archive, "*").size());
    // The two are sub/deep/leaf.txt and the long name, so '*' also runs across a '/'.
    EXPECT_EQ(tar32().list(archive, "sub/*.txt").size(), 2u);
    EXPECT_EQ(tar32().openArchive(0, (dir / "src/notes.txt").c_str(), 0), 0u);  // not an archive
}

// tar is a Unix format: its names are bytes, listed and extracted as they are, never decoded (a
// KOI8-R name is not Shift_JIS, though its bytes are valid there), and only '/' separates them.
TEST(TarLibrary, NamesAreTheBytesTheArchiveHolds) {
    ScratchDir dir;
    // "表.txt" in Shift_JIS (its second byte is '\\'), "Анна.txt" in KOI8-R, bytes of no code
    // page, a name with '\\' and ':'.
    const std::vector<std::string> names = {"\x95\x5c.txt", "\xe1\xce\xce\xc1.txt", "\xff\xfe.bin", "C:\\a\\b.txt"};
    std::string bytes;
    // Each file holds its own name as data, so reading it back shows both that the name survived
    // and that no two members were mixed up.
    for (const std::string &name : names) bytes += ustarMember(name, '0', name);
    const std::string archive = dir / "names.tar";
    writeText(archive, bytes + ustarEnd());
    const auto members = tar32().list(archive);
    ASSERT_EQ(members.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(members[i].szFileName, names[i]);
        EXPECT_EQ(uint32_t{members[i].uFlag}, 0u);
    }
    const auto result = tar32().run(extractCommand(archive, dir / "out"));
    EXPECT_EQ(result.code, MZ_OK) << result.output;
    // On Linux a backslash is an ordinary character, so "C:\a\b.txt" is one file directly in
    // `out`, not a path of directories.
    for (const std::string &name : names) EXPECT_EQ(readText(dir.path() / "out" / name), name);
}

// The value of -f is the archive whatever it begins with, as in every other family the archive
// is whatever stands in its place.
TEST(TarLibrary, AnArchiveNamedLikeASwitchIsTheArchive) {
    ScratchDir dir;
    writeText(dir / "-t.tar", ustarMember("a.txt", '0', "dash") + ustarEnd());
    // The archives must be given as bare names beginning with '-', which only works from inside
    // the scratch directory. The working directory belongs to the whole process, so it is put back
    // before the first assertion: a failing ASSERT returns at once and would leave later tests
    // there.
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    const auto listed = tar32().list("-t.tar");
    const auto extracted = tar32().run("x -f \"-t.tar\" -o \"out/\"");
    // Packs the file the extraction just wrote, so these calls cannot change places. Without -o
    // the name is taken from the working directory.
    const auto packed = tar32().run("c -f \"-n.tar\" \"out/a.txt\"");
    fs::current_path(previous);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(extracted.code, MZ_OK) << extracted.output;
    EXPECT_EQ(readText(dir / "out/a.txt"), "dash");
    EXPECT_EQ(packed.code, MZ_OK) << packed.output;
    EXPECT_EQ(tar32().names(dir / "-n.tar"), std::vector<std::string>{"out/a.txt"});
}

TEST(TarLibrary, TypeCodesComeFromTheContentNeverFromTheName) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"tar", "gzip", "bzip2", "xz", "zstd", "compress"}));
    ScratchDir dir;
    writeText(dir / "src/a.txt", textLike(5000, 4));
    // Runs a command inside the scratch directory, so the file names below can be short and
    // relative.
    auto shell = [&](const std::string &command) {
        const auto r = RunShell("cd " + ShellQuote(dir.path()) + " && " + command);
        EXPECT_EQ(r.status, 0) << command << r.output;
    };
    // The names end in .bin and tell nothing, so the type can only come from the bytes.
    shell("tar -cf plain.bin -C src a.txt && tar -czf gz.bin -C src a.txt && tar -cZf z.bin -C src a.txt");
    shell("tar -cJf xz.bin -C src a.txt && tar --zstd -cf zst.bin -C src a.txt && tar -cjf bz.bin -C src a.txt");
    shell("gzip -c src/a.txt > lone-gz.bin && compress -c src/a.txt > lone-z.bin && xz -c src/a.txt > lone-xz.bin");
    // The opposite case: names that promise an archive over plain text and over an empty file.
    shell("bzip2 -c src/a.txt > lone-bz.bin && cp src/a.txt text.tar.gz && : > empty.tgz");
    // A tar inside a compressed stream and a lone compressed file have different codes: gz.bin is
    // 2 and lone-gz.bin 5, bz.bin is 6 and lone-bz.bin 7. The xz and zstd tars share 4. Text, an
    // empty file, a missing one and a directory give 0.
    const struct {
        const char *file;
        int32_t code;
    } cases[] = {{"plain.bin", 1},   {"gz.bin", 2},     {"z.bin", 3},       {"xz.bin", 4}, {"zst.bin", 4},
                 {"lone-gz.bin", 5}, {"lone-z.bin", 5}, {"lone-xz.bin", 5}, {"bz.bin", 6}, {"lone-bz.bin", 7},
                 {"text.tar.gz", 0}, {"empty.tgz", 0},  {"missing.tar", 0}, {"src", 0}};
    for (const auto &c : cases) EXPECT_EQ(archiveType(dir / c.file), c.code) << c.file;
}

TEST(TarLibrary, ALoneCompressedFileIsOneMemberNamedAfterIt) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"gzip", "bzip2"}));
    ScratchDir dir;
    const std::string text = textLike(100000, 5);
    writeText(dir / "notes.txt", text);
    ASSERT_EQ(RunShell("cd " + ShellQuote(dir.path()) + " && gzip -k notes.txt && bzip2 -c notes.txt > n.bz2").status,
              0);
    for (const char *file : {"notes.txt.gz", "n.bz2"}) {
        SCOPED_TRACE(file);
        const std::string archive = dir / file;
        // Both names are the archive's name without its last extension. A bzip2 stream stores no
        // file name, so "n" can only come from n.bz2.
        const std::string member = std::string(file) == "n.bz2" ? "n" : "notes.txt";
        const auto members = tar32().list(archive);
        ASSERT_EQ(members.size(), 1u);
        EXPECT_STREQ(members[0].szFileName, member.c_str());
        const auto extracted = tar32().run(extractCommand(archive, dir / "out"));
        ASSERT_EQ(extracted.code, 0) << extracted.output;
        EXPECT_EQ(readText(dir.path() / "out" / member), text);
        // The buffer is twice the 100000 bytes of text; the data returned must still be just the
        // text.
        EXPECT_EQ(tar32().extractToMemory(" -f \"" + archive + "\" \"" + member + "\"", 200000).data, text);
    }
    // Packing one file under a compressed name that is not a tar name writes it alone, as gzip
    // and bzip2 would; a tar name keeps the tar.
    writeText(dir / "src/memo.txt", text);
    // The name has no .tar in it, so the gzip stream must hold the text itself; a tar around it
    // would put a header in front of what gzip -dc prints.
    pack(dir, dir / "memo.txt.gz", "-z", "\"memo.txt\"");
    EXPECT_EQ(RunShell("gzip -dc " + ShellQuote(dir / "memo.txt.gz")).output, text);
    pack(dir, dir / "memo.bz2", "-B9", "\"memo.txt\"");
    EXPECT_EQ(RunShell("bzip2 -dc " + ShellQuote(dir / "memo.bz2")).output, text);
    pack(dir, dir / "memo.tar.gz", "-z", "\"memo.txt\"");
    // Type 2 is a gzipped tar; a lone gzip file would be 5.
    EXPECT_EQ(archiveType(dir / "memo.tar.gz"), 2);
}

TEST(TarLibrary, ExtractMemFindsTheMemberExactlyOrByPatternAndSaysWhenTheBufferIsShort) {
    ScratchDir dir;
    makeSampleTree(dir / "src");
    const std::string archive = pack(dir, dir / "a.tar.bz2", "-B", "\"sub\" \"notes.txt\"");
    const std::string notes = readText(dir / "src/notes.txt");
    // The text for ExtractMem has no command letter: it begins with the switches. The last check
    // puts an "x" in front and expects a command error.
    const std::string head = " -f \"" + archive + "\" ";
    // `size` is the buffer offered and `written` the bytes that must come back. A larger buffer
    // than needed is fine: 300000 offered, 200000 written. One too short is filled and reported:
    // with 1000 offered, the first 1000 bytes come back along with the error.
    const struct {
        const char *member;
        uint32_t size;
        int32_t code;
        std::size_t written;
    } cases[] = {
        {"notes.txt", 200000, MZ_OK, 200000},
        {"notes.txt", 300000, MZ_OK, 200000},
        {"notes.*", 200000, MZ_OK, 200000},
        {"notes.txt", 1000, MZ_ERROR_BUFFER_TOO_SMALL, 1000},
        {"notes.txt", 0, MZ_ERROR_BUFFER_TOO_SMALL, 0},
        {"sub/deep", 100, MZ_ERROR_NOT_FIND_FILE, 0},  // a directory is no file
        {"absent.txt", 100, MZ_ERROR_NOT_FIND_FILE, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.member) + " " + std::to_string(c.size));
        const auto result = tar32().extractToMemory(head + "\"" + c.member + "\"", c.size);
        EXPECT_EQ(result.code, c.code);
        // The rows that find nothing write 0 bytes, and substr(0, 0) is empty, so one comparison
        // serves all the rows.
        ASSERT_EQ(result.data.size(), c.written);
        EXPECT_EQ(result.data, notes.substr(0, c.written));
    }
    EXPECT_EQ(tar32().extractToMemory(head + "\"sub/deep/leaf.txt\"", 100).data, "leaf\n");
    EXPECT_EQ(tar32().extractToMemory("x" + head + "\"notes.txt\"", 100).code, MZ_ERROR_COMMAND_NAME);
}

TEST(TarLibrary, CheckReadsEveryMemberThroughSoDamageIsFound) {
    ScratchDir dir;
    // Random bytes hardly compress, and this file goes in first, so the middle of the archive
    // falls inside big.bin whatever the compression. The cut and the flipped byte below rely on
    // that.
    writeText(dir / "src/big.bin", randomBytes(400000, 6));
    writeText(dir / "src/last.txt", "last");
    for (const char *name : {"a.tar", "a.tgz", "a.tar.bz2", "a.taz"}) {
        SCOPED_TRACE(name);
        const std::string good = dir / name;
        const std::string n(name);
        pack(dir, good, n == "a.tar" ? "" : n == "a.tar.bz2" ? "-B" : "-z", "\"big.bin\" \"last.txt\"");
        // The undamaged archive must pass in each mode; otherwise the failures below would prove
        // nothing.
        for (int32_t mode : {0, 1, 2, 16}) EXPECT_NE(tar32().checkArchive(good.c_str(), mode), 0) << mode;

        std::string bytes = readText(good);
        const std::string truncated = dir / ("cut-" + n);
        writeText(truncated, bytes.substr(0, bytes.size() / 2));
        EXPECT_EQ(tar32().checkArchive(truncated.c_str(), 1), 0);
        const auto extracted = tar32().run(extractCommand(truncated, dir / ("out-" + n)));
        // These tests take codes from 0x8000 up as errors.
        EXPECT_GE(extracted.code, 0x8000) << extracted.output;
        // last.txt lies behind the cut, so it must not appear, not even as an empty file.
        EXPECT_FALSE(fs::exists(dir.path() / ("out-" + n) / "last.txt"));
    }
    std::string bytes = readText(dir / "a.tar.bz2");
    bytes[bytes.size() / 2] ^= 0x55;  // inside bzip2 data: its block checksum fails
    writeText(dir / "flipped.tar.bz2", bytes);
    EXPECT_EQ(tar32().checkArchive((dir / "flipped.tar.bz2").c_str(), 1), 0);
    EXPECT_EQ(tar32().checkArchive((dir / "missing.tar").c_str(), 0), 0);
}

TEST(TarLibrary, SwitchesChangeWhatIsPackedAndExtracted) {
    ScratchDir dir;
    makeSampleTree(dir / "src");
    // -I leaves hidden files out of directories it walks; named ones stay.
    pack(dir, dir / "nohidden.tar", "-I", "\".\"");
    // Packing "." gives names that begin with "./", while a file named directly keeps its name as
    // typed.
    auto names = tar32().names(dir / "nohidden.tar");
    EXPECT_EQ(std::count(names.begin(), names.end(), "./.hidden"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "./notes.txt"), 1);
    pack(dir, dir / "named.tar", "-I", "\".hidden\"");
    EXPECT_EQ(tar32().names(dir / "named.tar"), std::vector<std::string>{".hidden"});

    // -g writes GNU headers, --use-directory=0 drops the directories.
    pack(dir, dir / "gnu.tar", "-g --use-directory=0 -AH --display-dialog=0", "\"sub\"");
    // The magic starts at byte 257 of the header. The length 8 is given because the literal holds
    // a zero byte, where a plain C string would end.
    EXPECT_EQ(readText(dir / "gnu.tar").substr(257, 8), std::string("ustar  \0", 8));
    // Without directories only the last part of each name stays, so sub/deep/leaf.txt becomes
    // leaf.txt.
    EXPECT_EQ(tar32().names(dir / "gnu.tar"), (std::vector<std::string>{"leaf.txt", std::string(110, 'n') + ".txt"}));

    // Extracting: --use-directory=0 flattens, --check-all-path=0 lets a bare name match in any
    // directory, and names are names even when they begin with '-'.
    const std::string archive = pack(dir, dir / "all.tar", "", "\"sub\" \"notes.txt\"");
    auto result = tar32().run(extractCommand(archive, dir / "flat", "--use-directory=0") + " \"sub/deep/leaf.txt\"");
    ASSERT_EQ(result.code, 0) << result.output;
    EXPECT_EQ(readText(dir / "flat/leaf.txt"), "leaf\n");
    EXPECT_FALSE(fs::exists(dir / "flat/sub"));
    // A name is matched against the whole path, so a bare "leaf.txt" selects nothing, which is a
    // warning code and not success.
    result = tar32().run(extractCommand(archive, dir / "whole") + " \"leaf.txt\"");
    EXPECT_EQ(result.code, MZ_WARNING_NOTHING_DONE) << result.output;
    result = tar32().run(extractCommand(archive, dir / "byname", "--check-all-path=0") + " \"leaf.txt\"");
    ASSERT_EQ(result.code, 0) << result.output;
    // The switch widens the match only; the file still goes to its full path.
    EXPECT_EQ(readText(dir / "byname/sub/deep/leaf.txt"), "leaf\n");

    writeText(dir / "src/-d", "dash");
    pack(dir, dir / "dash.tar", "", "\"-d\"");
    EXPECT_EQ(tar32().names(dir / "dash.tar"), std::vector<std::string>{"-d"});

    // An unknown switch, a level out of range, an unknown command letter and a missing archive
    // name: each is refused as a command error, and x.tar is not created.
    EXPECT_EQ(tar32().run("c -q -f \"" + (dir / "x.tar") + "\" \"a\"").code, MZ_ERROR_COMMAND_NAME);
    EXPECT_EQ(tar32().run("c -z12 -f \"" + (dir / "x.tar") + "\" \"a\"").code, MZ_ERROR_COMMAND_NAME);
    EXPECT_EQ(tar32().run("t -f \"" + (dir / "x.tar") + "\"").code, MZ_ERROR_COMMAND_NAME);
    EXPECT_EQ(tar32().run("c -z").code, MZ_ERROR_COMMAND_NAME);
    EXPECT_FALSE(fs::exists(dir / "x.tar"));
}

TEST(TarLibrary, AnExistingArchiveIsReplacedOnlyWhenTheNewOneIsComplete) {
    ScratchDir dir;
    makeSampleTree(dir / "src");
    // The old content is plain text, so a single changed byte shows, and replacing it cannot
    // depend on its being an archive.
    const std::string archive = dir / "keep.tgz";
    writeText(archive, "the old archive");
    // A named file that does not exist stops packing before anything is written.
    auto result = tar32().run("c -z -f \"" + archive + "\" -o \"" + (dir / "src") + "/\" \"notes.txt\" \"absent\"");
    EXPECT_EQ(result.code, MZ_ERROR_NOT_EXIST) << result.output;
    EXPECT_EQ(readText(archive), "the old archive");

    // Cancelled from the owner window in the middle: the old archive stays, no temporary is left.
    const uint32_t message = mizuru::platform::RegisterWindowMessage(MZ_WM_ARCEXTRACT);
    // Records the progress states in order. The callback also counts them to pick the moment to
    // cancel.
    std::vector<uintptr_t> states;
    bool cancel = true;
    const auto window =
        mizuru::platform::CreateHiddenWindow([&](auto, uint32_t id, uintptr_t state, intptr_t) -> intptr_t {
            if (id != message) return 0;
            states.push_back(state);
            // A reply of 1 cancels. The state is stored before the test, so the first three
            // messages pass and the first BEGIN from the fourth on stops the run, when packing is
            // under way.
            return cancel && state == MZ_ARCEXTRACT_BEGIN && states.size() > 3 ? 1 : 0;
        });
    result = tar32().run("c -z -f \"" + archive + "\" -o \"" + (dir / "src") + "/\" \".\"", window);
    EXPECT_EQ(result.code, MZ_ERROR_USER_CANCEL) << result.output;
    EXPECT_EQ(readText(archive), "the old archive");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);  // src, keep.tgz
    EXPECT_EQ(states.front(), static_cast<uintptr_t>(MZ_ARCEXTRACT_OPEN));

    // Packing the directory that holds the archive leaves the archive itself out.
    cancel = false;
    // Moves the old archive into the tree that is about to be packed; the walk over "." then meets
    // the very file being replaced.
    fs::rename(archive, dir / "src/keep.tgz");
    result = tar32().run("c -z -f \"" + (dir / "src/keep.tgz") + "\" -o \"" + (dir / "src") + "/\" \".\"", window);
    ASSERT_EQ(result.code, 0) << result.output;
    const auto names = tar32().names(dir / "src/keep.tgz");
    EXPECT_EQ(std::count(names.begin(), names.end(), "./keep.tgz"), 0);
    // `states` still holds the cancelled run, but its last entry comes from this one.
    EXPECT_EQ(states.back(), static_cast<uintptr_t>(MZ_ARCEXTRACT_END));
    // The callback holds `message`, `states` and `cancel` by reference, so the window has to go
    // before they do.
    mizuru::platform::DestroyWindow(window);
}

TEST(TarLibrary, ExtractionReplacesFilesLikeTarAndKeepsTheirModesAndTimes) {
    ScratchDir dir;
    writeText(dir / "src/run.sh", "#!/bin/sh\n");
    // An unusual mode, which new files do not get by default.
    fs::permissions(dir / "src/run.sh", fs::perms(0750));
    const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(dir / "src/run.sh", stamp);
    const std::string archive = pack(dir, dir / "a.tar", "", "\"run.sh\"");
    // 28 bytes where the member has 10: overwriting without cutting the file short would leave the
    // old tail behind.
    writeText(dir / "out/run.sh", "older content that is longer");
    const auto result = tar32().run(extractCommand(archive, dir / "out"));
    ASSERT_EQ(result.code, 0) << result.output;
    EXPECT_EQ(readText(dir / "out/run.sh"), "#!/bin/sh\n");
    EXPECT_EQ(fs::status(dir / "out/run.sh").permissions(), fs::perms(0750));
    // The cast drops fractions, so a time stored in whole seconds counts as equal.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(fs::last_write_time(dir / "out/run.sh") - stamp).count(),
              0);
}

TEST(TarLibrary, DamagedOrForeignInputGivesErrorCodes) {
    ScratchDir dir;
    writeText(dir / "junk.tar", randomBytes(5000, 7));
    // 512 bytes of header and 188 of the 2000 bytes of data.
    writeText(dir / "half-header.tar", ustarMember("a.txt", '0', textLike(2000, 8)).substr(0, 700));
    std::string badSum = ustarMember("a.txt", '0', "x") + ustarEnd();
    // Byte 150 is the third octal digit of the checksum. The true sum is 3567, written 006757; the
    // change makes it 007757, which is 4079.
    badSum[150] = '7';
    writeText(dir / "bad-sum.tar", badSum);
    for (const char *file : {"junk.tar", "half-header.tar", "bad-sum.tar", "absent.tar"}) {
        SCOPED_TRACE(file);
        const auto result = tar32().run(extractCommand(dir / file, dir / "out"));
        EXPECT_GE(result.code, 0x8000) << result.output;
        EXPECT_FALSE(result.output.empty());
        EXPECT_EQ(tar32().checkArchive((dir / file).c_str(), 1), 0);
    }
    // A missing file and a file that is no archive must be told apart.
    EXPECT_EQ(tar32().run(extractCommand(dir / "absent.tar", dir / "out")).code, MZ_ERROR_NOT_FIND_ARC_FILE);
    EXPECT_EQ(tar32().run(extractCommand(dir / "junk.tar", dir / "out")).code, MZ_ERROR_NOT_ARC_FILE);
}

// A member's data may not reach past the size its header gives: an old GNU sparse member of 100
// bytes whose map puts its data 4 GiB in would make a file of that size. A header that claims
// 2 GiB is stopped by the expansion limit before its first byte, and the switch lifts it.
TEST(TarLibrary, DataPastTheDeclaredSizeAndTheExpansionLimit) {
    ScratchDir dir;
    // Built as type '0' because ustarMember adds data for that type only; the next line turns it
    // into a sparse member.
    std::string sparse = ustarMember("sparse.bin", '0', "0123456789");
    sparse[156] = 'S';
    sparse.replace(257, 8, std::string("ustar  \0", 8));       // the GNU magic
    // 4 GiB is 40000000000 in octal, which just fills the 11 digits of the field.
    sparse.replace(386, 11, tarOctal(uint64_t{1} << 32, 12));  // the data's offset ...
    sparse.replace(398, 11, tarOctal(10, 12));                 // ... and length
    sparse.replace(483, 11, tarOctal(100, 12));                // the member's size
    // The sum covers the bytes changed above, so it is written last; with a stale one the header
    // would be turned down before its map mattered.
    sealTarHeader(sparse);
    writeText(dir / "sparse.tar", sparse + ustarMember("after.txt", '0', "after") + ustarEnd());
    auto r = tar32().run(extractCommand(dir / "sparse.tar", dir / "out"));
    EXPECT_EQ(r.code, MZ_ERROR_FILE_CRC) << r.output;
    EXPECT_NE(r.output.find("sparse.bin"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(dir / "out/sparse.bin"));
    // The bad member fails alone; the one after it is still extracted.
    EXPECT_EQ(readText(dir / "out/after.txt"), "after");
    std::string buffer(4096, '\0');
    uint32_t written = 0;
    const std::string memText = " -f \"" + (dir / "sparse.tar") + "\" \"sparse.bin\"";
    // The same limit must hold when the member goes to memory instead of a file.
    EXPECT_EQ(tar32().extractMem(0, memText.c_str(), buffer.data(), 4096, nullptr, nullptr, &written),
              MZ_ERROR_FILE_CRC);

    std::string claims = ustarMember("claims.bin", '0', textLike(3000, 9));
    // The size field is at 124. The header now claims 2147483648 bytes while 3000 follow.
    claims.replace(124, 11, tarOctal(uint64_t{2} << 30, 12));
    sealTarHeader(claims);
    writeText(dir / "claims.tar", claims);
    r = tar32().run(extractCommand(dir / "claims.tar", dir / "out"));
    EXPECT_EQ(r.code, MZ_ERROR_EXPANSION_LIMIT) << r.output;
    EXPECT_NE(r.output.find("--no-expansion-limit"), std::string::npos) << r.output;
    r = tar32().run(extractCommand(dir / "claims.tar", dir / "out", "--no-expansion-limit"));
    // With the limit lifted the extraction goes ahead and fails for another reason, as the data
    // ends long before the claimed size.
    EXPECT_GE(r.code, 0x8000) << r.output;
    EXPECT_NE(r.code, MZ_ERROR_EXPANSION_LIMIT) << r.output;
    EXPECT_FALSE(fs::exists(dir / "out/claims.bin"));
}

}  // namespace
