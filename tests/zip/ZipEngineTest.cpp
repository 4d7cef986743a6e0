// The engine's own behaviour: updating archives, names, stubs, hostile and corrupt input.
#include <gtest/gtest.h>

#include "mizuru/arcapi.h"
#include "plugins/zip/ZipEngine.h"
#include "tests/zip/ZipCrafting.h"
#include "tests/zip/ZipTestSupport.h"

namespace mizuru::ziptest {
namespace {

namespace z = mizuru::zip;

// Turns a thrown ZipError into its code, so that a test can compare it in one expression. Only
// thrown errors count: a code that the action returns in a result object is dropped, and the
// answer is then 0. An exception of another type passes through and fails the test.
int32_t CodeOf(const std::function<void()> &action) {
    try {
        action();
    } catch (const z::ZipError &e) {
        return e.code();
    }
    return 0;
}

// Keeps the order in which z::list reports the members, so comparisons with it also check their
// positions. An archive that z::list refuses makes this throw as well.
std::vector<std::string> Names(const std::string &archive) {
    std::vector<std::string> names;
    for (const auto &m : z::list(archive)) names.push_back(m.name);
    return names;
}

// The name is captured by value because the filter outlives the argument, which is often a
// temporary. The whole stored name must match, directories included.
z::MemberFilter Named(const std::string &name) {
    return [name](const z::MemberInfo &m) { return m.name == name; };
}

// Sets the host byte of "version made by" in every central header.
void SetHostSystem(const std::string &archive, uint8_t host) {
    std::string bytes = ReadFile(archive);
    // The search goes over the raw bytes of the file and does not walk the directory, so it suits
    // small archives whose contents do not hold the signature themselves. Stepping on by 4 passes
    // the signature just handled.
    for (size_t pos = bytes.find("PK\x01\x02"); pos != std::string::npos; pos = bytes.find("PK\x01\x02", pos + 4)) {
        // "Version made by" is the two bytes after the 4-byte signature. It is little-endian, so
        // its high byte, the host system, is at offset 5.
        bytes[pos + 5] = static_cast<char>(host);
    }
    WriteFile(archive, bytes);
}

// GoogleTest builds a new fixture object for each test, so each one has a scratch directory of its
// own. Several tests count the entries of that directory, so an additional Make in them changes
// the expected number.
class ZipEngine : public ::testing::Test {
protected:
    void SetUp() override { RequirePeerTools(); }
    // Creates an input file in the scratch directory and returns its full path, ready to be the
    // source half of a pack entry. Calling it again with the same name replaces the content, which
    // the tests use to pack a changed file.
    std::string Make(const std::string &name, const std::string &content) {
        WriteFile(dir.path() / name, content);
        return dir / name;
    }
    TempDir dir;
};

TEST_F(ZipEngine, DropSequenceKeepsEveryMemberAndReplacesSameName) {
    std::string archive = dir / "a.zip";
    ASSERT_EQ(z::pack(archive, {{Make("a.txt", "first text"), "a.txt"}}, {}).code, 0);
    ASSERT_EQ(z::pack(archive, {{Make("a.doc", RandomBytes(50000, 7)), "a.doc"}}, {}).code, 0);
    EXPECT_EQ(Names(archive), (std::vector<std::string>{"a.txt", "a.doc"}));

    // Packing a.txt again replaces it in place; a.doc is copied with its compressed bytes unchanged.
    auto before = z::list(archive);
    ASSERT_EQ(z::pack(archive, {{Make("a.txt", "second, longer text"), "a.txt"}}, {}).code, 0);
    auto after = z::list(archive);
    // An ASSERT, not an EXPECT, because the lines below index both elements.
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].name, "a.txt");
    // Equal CRC and compressed size, at the same index as before, show that a.doc kept its place
    // and its data while a.txt was replaced.
    EXPECT_EQ(after[1].crc, before[1].crc);
    EXPECT_EQ(after[1].compressedSize, before[1].compressedSize);
    auto test = RunTool("unzip -t " + Quote(archive));
    EXPECT_EQ(test.status, 0) << test.output;
    char buffer[64];
    uint64_t n = z::extractToMemory(archive, Named("a.txt"), buffer, sizeof buffer);
    // The text in the buffer is measured by the returned count; the test does not count on a
    // terminating zero.
    EXPECT_EQ(std::string(buffer, n), "second, longer text");
    // Nothing was left behind in the archive's directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

TEST_F(ZipEngine, JapaneseNameRoundTripAndPeerSeesIt) {
    std::string archive = dir / "jp.zip";
    z::pack(archive, {{Make("表示テスト.txt", "内容"), "フォルダ/表示テスト.txt"}}, {});
    // Only the file was passed to pack, yet two members are expected: the parent directory gets an
    // entry of its own, ahead of the file.
    EXPECT_EQ(Names(archive), (std::vector<std::string>{"フォルダ/", "フォルダ/表示テスト.txt"}));
    z::extract(archive, dir / "out", {});
    EXPECT_EQ(ReadFile(dir.path() / "out/フォルダ/表示テスト.txt"), "内容");
    // The UTF-8 locale lets unzip print the Japanese name as it is, so that the search below can
    // find it.
    auto listing = RunTool("LC_ALL=C.UTF-8 unzip -l " + Quote(archive));
    EXPECT_NE(listing.output.find("フォルダ/表示テスト.txt"), std::string::npos) << listing.output;
}

// Japanese Windows tools write CP932 names without the UTF-8 flag. 表 is 0x95 0x5C: its second
// byte is a backslash, which must not split the name even when the archive says it is from DOS.
TEST_F(ZipEngine, ShiftJisNamesWithoutFlagReadRight) {
    const std::string sjisName = "\x95\x5c\x8e\xa6.txt";  // 表示.txt
    std::string archive = dir / "sjis.zip";
    // Craft adds names as raw bytes, so libzip does not convert them. The second name has a real
    // slash as well as a 0x5C trail byte: only the slash may separate directories.
    Craft(archive, {{sjisName, "from Windows"}, {"\x83\x74\x83\x48\x83\x8b\x83\x5f/\x95\x5c.txt", "nested"}});
    // Host 0 is MS-DOS, the case in which a reader is tempted to take a backslash for a path
    // separator.
    SetHostSystem(archive, 0);
    auto names = Names(archive);
    EXPECT_EQ(names, (std::vector<std::string>{"表示.txt", "フォルダ/表.txt"}));
    auto result = z::extract(archive, dir / "out", {});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(ReadFile(dir.path() / "out/表示.txt"), "from Windows");
    EXPECT_EQ(ReadFile(dir.path() / "out/フォルダ/表.txt"), "nested");
    char buffer[32];
    // "from Windows" is 12 bytes long. The filter is given the UTF-8 name, so it is matched
    // against the decoded name and not against the stored CP932 bytes.
    EXPECT_EQ(z::extractToMemory(archive, Named("表示.txt"), buffer, sizeof buffer), 12u);

    // Packing into it again rewrites the old name as flagged UTF-8 and keeps one member.
    z::pack(archive, {{Make("new.txt", "replacement"), "表示.txt"}}, {});
    // Still two members in the old order: the new UTF-8 name was recognised as the same member,
    // although the bytes stored before were different.
    EXPECT_EQ(Names(archive), (std::vector<std::string>{"表示.txt", "フォルダ/表.txt"}));
    // Both constructor arguments are evaluated before the string is built, so the buffer already
    // holds the new content when it is copied.
    EXPECT_EQ(std::string(buffer, z::extractToMemory(archive, Named("表示.txt"), buffer, sizeof buffer)),
              "replacement");
}

// A name that is no UTF-8 text, from a Unix host, is the bytes of a file name: written back as
// they are, with a warning. From a DOS host it is CP437, as PKZIP read it (0x80 0xFF are no CP932).
TEST_F(ZipEngine, NameThatIsNeitherUtf8NorCp932) {
    // In CP437, 0x80 is Ç (U+00C7) and 0xFF is the no-break space (U+00A0), which gives the name
    // expected for host 0 below. Host 3 is Unix, where the bytes stay as they are.
    const std::string stored = "bad\x80\xff.txt";
    struct Case {
        uint8_t host;
        std::string extractedAs;
        bool converted;
        int32_t code;
    };
    for (const Case &c :
         {Case{3, stored, false, MZ_WARNING_NAME_CONVERSION}, Case{0, "bad\u00c7\u00a0.txt", true, 0}}) {
        // The cast makes the trace print a number; a uint8_t would be printed as a character.
        SCOPED_TRACE(int(c.host));
        std::string archive = dir / ("odd" + std::to_string(c.host) + ".zip");
        Craft(archive, {{stored, "x"}});
        SetHostSystem(archive, c.host);
        auto members = z::list(archive);
        ASSERT_EQ(members.size(), 1u);
        EXPECT_EQ(members[0].nameConverted, c.converted);
        EXPECT_EQ(members[0].name, c.extractedAs);
        const auto out = dir.path() / ("out" + std::to_string(c.host));
        // The warning comes back in the result and does not stop the work: the file is checked on
        // the next line in both cases.
        EXPECT_EQ(z::extract(archive, out.string(), {}).code, c.code);
        EXPECT_EQ(ReadFile(out / c.extractedAs), "x");
    }
}

TEST_F(ZipEngine, StubIsAdjustedThenRemoved) {
    std::string archive = dir / "a.zip";
    z::pack(archive, {{Make("a.txt", Text(100)), "a.txt"}, {Make("b.bin", RandomBytes(2000, 3)), "b.bin"}}, {});
    std::string plain = ReadFile(archive);
    std::string sfx = dir / "a.exe";
    // The stub is put in front without touching the archive, so each stored offset is now 1000 too
    // small.
    WriteFile(sfx, std::string(1000, 'S') + plain);

    auto before = RunTool("unzip -t " + Quote(sfx));
    EXPECT_NE(before.output.find("1000 extra bytes"), std::string::npos) << before.output;
    EXPECT_EQ(Names(sfx).size(), 2u) << "readable before adjusting";

    // The return value is the number of bytes by which the offsets were wrong, here the length of
    // the stub.
    EXPECT_EQ(z::adjustOffsets(sfx), 1000);
    // Adjusting rewrites offsets in the records and adds or removes nothing, so the size stays at
    // stub plus archive.
    EXPECT_EQ(fs::file_size(sfx), plain.size() + 1000);
    auto after = RunTool("unzip -t " + Quote(sfx));
    EXPECT_EQ(after.status, 0) << after.output;
    EXPECT_EQ(after.output.find("extra bytes"), std::string::npos) << after.output;
    EXPECT_EQ(RunTool("7z t " + Quote(sfx)).status, 0);
    EXPECT_EQ(z::adjustOffsets(sfx), 0) << "a second run finds nothing to correct";

    EXPECT_EQ(z::removeStub(sfx), 1000);
    // Byte-for-byte equality shows that removal also moves the offsets back by 1000; cutting off
    // the stub alone would leave them too large.
    EXPECT_EQ(ReadFile(sfx), plain);
    EXPECT_EQ(z::removeStub(sfx), 0);

    // Here the operations throw instead of returning a count: one code for a file that does not
    // exist, another for a file that exists but holds no archive.
    EXPECT_EQ(CodeOf([&] { z::adjustOffsets(dir / "none.exe"); }), MZ_ERROR_NOT_FIND_ARC_FILE);
    EXPECT_EQ(CodeOf([&] { z::removeStub(Make("text.exe", Text(10))); }), MZ_ERROR_NOT_ARC_FILE);
}

// Archives are written anew from their members; packing into or deleting from a
// self-extracting archive must keep its stub (adjusted or not).
TEST_F(ZipEngine, PackingAndDeletingKeepTheStub) {
    std::string archive = dir / "a.zip";
    z::pack(archive, {{Make("a.txt", Text(100)), "a.txt"}}, {});
    const std::string stub = RandomBytes(777, 11);
    // The raw case has offsets that ignore the 777 stub bytes, the adjusted case has offsets that
    // include them. Both must end in the same state.
    for (bool adjusted : {false, true}) {
        std::string sfx = dir / (adjusted ? "adjusted.exe" : "raw.exe");
        WriteFile(sfx, stub + ReadFile(archive));
        if (adjusted) z::adjustOffsets(sfx);
        ASSERT_EQ(z::pack(sfx, {{Make("b.bin", RandomBytes(3000, 4)), "b.bin"}}, {}).code, 0);
        EXPECT_EQ(ReadFile(sfx).substr(0, stub.size()), stub);
        EXPECT_EQ(Names(sfx), (std::vector<std::string>{"a.txt", "b.bin"}));
        auto test = RunTool("unzip -t " + Quote(sfx));
        EXPECT_EQ(test.status, 0) << test.output;
        // This holds for the raw case too: packing writes offsets that count the stub, so no
        // separate adjusting is needed afterwards.
        EXPECT_EQ(test.output.find("extra bytes"), std::string::npos) << test.output;

        // Deleting works on the archive that pack has just written, so this checks the stub
        // through a second rewrite.
        ASSERT_EQ(z::deleteMembers(sfx, Named("a.txt")).code, 0);
        EXPECT_EQ(ReadFile(sfx).substr(0, stub.size()), stub);
        EXPECT_EQ(Names(sfx), std::vector<std::string>{"b.bin"});
        EXPECT_EQ(RunTool("unzip -tq " + Quote(sfx)).status, 0);
    }
    // Nothing of the work is left beside the archives.
    for (const auto &entry : fs::directory_iterator(dir.path())) {
        // rfind with position 0 can match only at the start of the name, so npos means that the
        // name does not begin with ".mizuru".
        EXPECT_EQ(entry.path().filename().string().rfind(".mizuru", 0), std::string::npos) << entry.path();
    }
}

TEST_F(ZipEngine, StubOperationsOnZip64ArchiveFromZip) {
    // Info-ZIP writes Zip64 records for input from a pipe.
    std::string archive = dir / "z64.zip";
    ASSERT_EQ(RunTool("echo hello | zip -q " + Quote(archive) + " -").status, 0);
    std::string plain = ReadFile(archive);
    WriteFile(archive, std::string(333, 'S') + plain);
    EXPECT_EQ(z::adjustOffsets(archive), 333);
    auto test = RunTool("unzip -t " + Quote(archive));
    EXPECT_EQ(test.status, 0) << test.output;
    EXPECT_EQ(z::removeStub(archive), 333);
    // Whatever adjustOffsets changed in the records must be changed back exactly, or the bytes
    // would differ from those that zip wrote.
    EXPECT_EQ(ReadFile(archive), plain);
}

TEST_F(ZipEngine, HostileNamesAndLinksStayInsideDestination) {
    std::string archive = dir / "evil.zip";
    Craft(archive, {
                       {"../escaped.txt", "no"},
                       {"/abs/rooted.txt", "absolute"},
                       {"ok/fine.txt", "yes"},
                       {"out-link", "../../outside", 0120777},
                       {"in-link", "ok/fine.txt", 0120777},
                       {"up-link", "../ok", 0120777},
                       {"nul-link", std::string("..\0x", 4), 0120777},  // the system would read ".."
                       {"chain/../../x.txt", "no"},
                   });
    // The destination lies two levels down, so that "../escaped.txt", if it were followed, would
    // land in dest, still within the scratch directory, where the test can look for it.
    fs::create_directories(dir.path() / "dest/inner");
    std::string dest = dir / "dest/inner";
    auto result = z::extract(archive, dest, {});
    // The refusal is returned, not thrown, and the remaining members are still extracted: the
    // checks below find ok/fine.txt and in-link although refused members come before them.
    EXPECT_EQ(result.code, MZ_ERROR_UNSAFE_PATH);
    EXPECT_FALSE(fs::exists(dir.path() / "dest/escaped.txt"));
    EXPECT_FALSE(fs::exists(dir.path() / "x.txt"));
    EXPECT_FALSE(fs::exists("/abs/rooted.txt"));
    EXPECT_EQ(ReadFile(fs::path(dest) / "abs/rooted.txt"), "absolute") << "a root is removed, as every reader does";
    EXPECT_EQ(ReadFile(fs::path(dest) / "ok/fine.txt"), "yes");
    // symlink_status looks at the link itself. A plain exists would follow it and report a
    // dangling link as absent, so a link wrongly created could go unnoticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(dest) / "out-link")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(dest) / "up-link")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(dest) / "nul-link")));
    // Asserted first because read_symlink throws when the path is not a link. This link is kept:
    // its target is relative and stays below the destination.
    ASSERT_TRUE(fs::is_symlink(fs::path(dest) / "in-link"));
    EXPECT_EQ(fs::read_symlink(fs::path(dest) / "in-link"), "ok/fine.txt");
}

TEST_F(ZipEngine, NeverWritesThroughALink) {
    // A link in the archive followed by a file below it, and a link already on disk.
    std::string archive = dir / "evil.zip";
    // The first two members work as a pair: "dir" would become a link to /tmp, and the second
    // would then be written through it. The third relies on the link that the test puts on disk
    // below.
    Craft(archive, {{"dir", "/tmp", 0120777}, {"dir/planted.txt", "no"}, {"disk/planted.txt", "no"}});
    fs::create_directories(dir.path() / "dest");
    fs::create_directories(dir.path() / "elsewhere");
    // Made before the extraction, so that "disk/planted.txt" would end up in elsewhere if the link
    // were followed.
    fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "dest/disk");
    auto result = z::extract(archive, dir / "dest", {});
    EXPECT_EQ(result.code, MZ_ERROR_UNSAFE_PATH);
    EXPECT_FALSE(fs::exists("/tmp/planted.txt"));
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere/planted.txt"));
}

TEST_F(ZipEngine, OverwriteRules) {
    std::string archive = dir / "a.zip";
    z::pack(archive, {{Make("a.txt", "from archive"), "a.txt"}}, {});
    WriteFile(dir.path() / "out/a.txt", "already here");
    // With default options an existing file is kept, and the result carries the code for it.
    EXPECT_EQ(z::extract(archive, dir / "out", {}).code, MZ_ERROR_ALREADY_EXIST);
    EXPECT_EQ(ReadFile(dir.path() / "out/a.txt"), "already here");
    z::ExtractOptions always;
    always.overwrite = z::Overwrite::Always;
    EXPECT_EQ(z::extract(archive, dir / "out", always).code, 0);
    EXPECT_EQ(ReadFile(dir.path() / "out/a.txt"), "from archive");

    // Junked paths put a nested member straight into the destination.
    z::pack(archive, {{Make("n/deep.txt", "deep"), "n/deep.txt"}}, {});
    z::ExtractOptions junk;
    junk.junkPaths = true;
    // The filter matches the stored name "n/deep.txt" even though the directory part is dropped
    // when the file is written.
    z::extract(archive, dir / "flat", junk, Named("n/deep.txt"));
    EXPECT_EQ(ReadFile(dir.path() / "flat/deep.txt"), "deep");
    EXPECT_FALSE(fs::exists(dir.path() / "flat/n"));
}

TEST_F(ZipEngine, CorruptArchivesGiveCodesAndLoseNothing) {
    std::string archive = dir / "a.zip";
    z::pack(archive, {{Make("a.txt", Text(3000)), "a.txt"}}, {});
    std::string good = ReadFile(archive);

    std::string garbage = dir / "garbage.zip";
    WriteFile(garbage, RandomBytes(5000, 9));
    EXPECT_EQ(CodeOf([&] { z::list(garbage); }), MZ_ERROR_NOT_ARC_FILE);
    EXPECT_EQ(CodeOf([&] { z::list(dir / "missing.zip"); }), MZ_ERROR_NOT_FIND_ARC_FILE);

    std::string truncated = dir / "truncated.zip";
    // The central directory is at the end of a ZIP file, so cutting the file in half loses it,
    // while the local header at the start survives.
    WriteFile(truncated, good.substr(0, good.size() / 2));
    z::ArchiveDamage damage;
    EXPECT_EQ(Names(truncated), std::vector<std::string>{"a.txt"});  // salvaged from its header
    // The listing succeeds either way; the second argument is how a caller learns that it was put
    // together from a damaged file. A check of the same file throws instead.
    z::list(truncated, &damage);
    EXPECT_EQ(damage.code, MZ_ERROR_HEADER_BROKEN);
    EXPECT_EQ(CodeOf([&] { z::check(truncated, z::CheckDepth::Directory); }), MZ_ERROR_HEADER_BROKEN);

    // A flipped byte in the compressed data: the check and the extraction say so; the file
    // already on disk is not replaced by broken data.
    std::string damaged = dir / "damaged.zip";
    std::string bytes = good;
    // XOR with 0x55 changes four bits of the byte, whatever its value, so the data is sure to
    // differ.
    bytes[200] ^= 0x55;
    WriteFile(damaged, bytes);
    int32_t code = CodeOf([&] { z::check(damaged, z::CheckDepth::FullCrc); });
    // Either code is right: the changed bits may make the Deflate stream undecodable, or it may
    // still decode to wrong bytes that only the CRC reveals.
    EXPECT_TRUE(code == MZ_ERROR_FILE_CRC || code == MZ_ERROR_HUFFMAN_CODE) << std::hex << code;
    // This depth does not decompress the data, so the same file passes it.
    EXPECT_EQ(CodeOf([&] { z::check(damaged, z::CheckDepth::Headers); }), 0);
    WriteFile(dir.path() / "out/a.txt", "precious");
    z::ExtractOptions always;
    always.overwrite = z::Overwrite::Always;
    auto result = z::extract(damaged, dir / "out", always);
    EXPECT_TRUE(result.code == MZ_ERROR_FILE_CRC || result.code == MZ_ERROR_HUFFMAN_CODE) << std::hex << result.code;
    EXPECT_EQ(ReadFile(dir.path() / "out/a.txt"), "precious");
    // Only a.txt is there: the partly extracted data left no temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "out"), fs::directory_iterator()), 1);

    // Packing into a file that is not an archive fails and leaves it alone.
    EXPECT_EQ(CodeOf([&] { z::pack(garbage, {{dir / "a.txt", "a.txt"}}, {}); }), MZ_ERROR_NOT_ARC_FILE);
    // RandomBytes gives the same bytes again for the same arguments, so the original content can
    // be made anew for the comparison.
    EXPECT_EQ(ReadFile(garbage), RandomBytes(5000, 9));
}

// Moves every member's local-header offset out of its central header into a Zip64 extra field
// (the 32-bit field then holds 0xFFFFFFFF), as a writer does for offsets from 4 GiB on.
std::string WithOffsetsInZip64Extras(const std::string &archive) {
    // Each byte goes through uint8_t first; a plain char may be signed, and a byte such as 0xF0
    // would then fill the upper bits with ones.
    auto get16 = [](const std::string &b, size_t at) {
        return static_cast<uint16_t>(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
    };
    // The high half is widened to uint32_t before the shift, since shifting a promoted int into
    // its sign bit would not be reliable.
    auto get32 = [&](const std::string &b, size_t at) {
        return uint32_t(get16(b, at)) | uint32_t(get16(b, at + 2)) << 16;
    };
    // Writes the value in little-endian order over bytes that already exist; the string must be
    // long enough, as it is not extended.
    auto put = [](std::string &b, size_t at, uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<char>(value >> (8 * i));
    };
    const std::string bytes = ReadFile(archive);
    // Searching from the back finds the end record, which is the last one in the file, even if the
    // same four bytes occur earlier.
    const size_t eocd = bytes.rfind("PK\x05\x06");
    // The end record holds the size of the central directory at offset 12 and its start at offset
    // 16.
    const size_t cdStart = get32(bytes, eocd + 16), cdEnd = cdStart + get32(bytes, eocd + 12);
    std::string cd;
    for (size_t pos = cdStart; pos < cdEnd;) {
        const size_t nameLength = get16(bytes, pos + 28), extraLength = get16(bytes, pos + 30),
                     commentLength = get16(bytes, pos + 32);
        // A central header has 46 fixed bytes, then name, extra field and comment. The comment is
        // left out here because the new extra data must go in before it.
        std::string header = bytes.substr(pos, 46 + nameLength + extraLength);
        // Field ID 1 and data length 8, then room for the 64-bit offset: 12 bytes in all. The
        // length is given explicitly because the literal contains zero bytes, at which it would
        // otherwise end.
        std::string zip64 = std::string("\x01\x00\x08\x00", 4) + std::string(8, '\0');
        // The real offset has to be copied out before the next line overwrites it in the header.
        put(zip64, 4, get32(bytes, pos + 42), 8);
        put(header, 42, 0xFFFFFFFFu, 4);
        // The extra length must cover the added field: a header with no extra data goes from 0 to
        // 12, one with 24 bytes to 36.
        put(header, 30, extraLength + zip64.size(), 2);
        cd += header + zip64 + bytes.substr(pos + 46 + nameLength + extraLength, commentLength);
        // Advances by the original lengths, since the loop reads the unchanged input and not the
        // grown copy.
        pos += 46 + nameLength + extraLength + commentLength;
    }
    std::string end = bytes.substr(eocd);
    // Each member adds 12 bytes, so two members make the directory 24 bytes larger. Its start
    // stays valid because everything before it is copied unchanged.
    put(end, 12, cd.size(), 4);
    return bytes.substr(0, cdStart) + cd + end;
}

// Offsets that live in the Zip64 extra field are read where they are: checking such a valid
// archive neither reads past the central directory nor calls it bad.
TEST_F(ZipEngine, OffsetsInTheZip64ExtraFieldPassTheCheck) {
    std::string archive = dir / "plain.zip";
    ASSERT_EQ(z::pack(archive,
                      {{Make("a.txt", Text(300)), "a.txt"}, {Make("long-name-b.txt", Text(5)), "long-name-b.txt"}}, {})
                  .code,
              0);
    const std::string moved = dir / "zip64-offsets.zip";
    WriteFile(moved, WithOffsetsInZip64Extras(archive));
    // Asks unzip first, so that a mistake in the crafting above is not taken for a fault of the
    // engine.
    ASSERT_EQ(RunTool("unzip -tqq " + Quote(moved)).status, 0) << "the peer calls the crafted archive bad";
    EXPECT_EQ(CodeOf([&] { z::check(moved, z::CheckDepth::Headers); }), 0);
    EXPECT_EQ(CodeOf([&] { z::check(moved, z::CheckDepth::FullCrc); }), 0);
    EXPECT_EQ(z::extract(moved, dir / "out", {}).code, 0);
    EXPECT_EQ(ReadFile(dir.path() / "out/long-name-b.txt"), Text(5));
}

// One broken member does not stop the others: the central directory still says where each
// one is.
TEST_F(ZipEngine, OneBrokenMemberDoesNotStopTheOthers) {
    const std::vector<std::string> names = {"a.txt", "b.txt", "c.txt"};
    // The sizes are 400, 401 and 402, so the contents differ and a mix-up between members would
    // show.
    for (size_t i = 0; i < names.size(); ++i) Make("src/" + names[i], Text(400 + i));
    const std::string good = dir / "good.zip";
    // Running zip inside src stores the bare names, without a directory in front.
    ASSERT_EQ(RunTool("cd " + Quote(dir / "src") + " && zip -q " + Quote(good) + " a.txt b.txt c.txt").status, 0);
    const std::string bytes = ReadFile(good);
    // The local header of a.txt is at offset 0, so a search from 1 finds that of b.txt.
    const size_t bLocal = bytes.find("PK\x03\x04", 1);
    // The inner search finds the first central header, that of a.txt; starting one byte after it
    // gives the second.
    const size_t bCentral = bytes.find("PK\x01\x02", bytes.find("PK\x01\x02") + 1);
    ASSERT_NE(bLocal, std::string::npos);
    ASSERT_NE(bCentral, std::string::npos);
    // A local header has 30 fixed bytes, with the name length at 26 and the extra length at 28.
    // Reading only the low bytes is enough while both are below 256. With a 5-byte name and 28
    // bytes of extra data, the content would start 63 bytes after bLocal.
    const size_t bData = bLocal + 30 + uint8_t(bytes[bLocal + 26]) + uint8_t(bytes[bLocal + 28]);
    // A code of 0 in this table does not mean success; it marks the case in which more than one
    // error code is acceptable.
    const struct {
        const char *what;
        size_t at;
        std::string replacement;
        int32_t code;
    } cases[] = {
        {"b's data", bData + 40, "\x55\xAA", 0},  // a CRC or a decoding error
        {"b's header signature", bLocal, "XXXX", MZ_ERROR_HEADER_BROKEN},
        {"b's offset past the end", bCentral + 42, "\xF0\xFF\xFF\x7F", MZ_ERROR_HEADER_BROKEN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string damaged = bytes;
        // As many bytes are replaced as are put in, so the offsets of the other records stay right
        // and only b.txt is affected.
        damaged.replace(c.at, c.replacement.size(), c.replacement);
        const std::string archive = dir / "damaged.zip";
        WriteFile(archive, damaged);
        // The names come from the central directory, so b.txt is listed in all three cases, even
        // when its local header cannot be used.
        EXPECT_EQ(Names(archive), names);
        // Each case has its own output directory; otherwise a.txt and c.txt from an earlier case
        // could satisfy the checks.
        const std::string out = dir / (std::string("out-") + c.what);
        const auto result = z::extract(archive, out, {});
        if (c.code != 0) {
            EXPECT_EQ(result.code, c.code);
        }
        // For the case without an exact code this is the check that extraction reported an error.
        EXPECT_GE(result.code, 0x8000);
        EXPECT_EQ(ReadFile(fs::path(out) / "a.txt"), Text(400));
        EXPECT_EQ(ReadFile(fs::path(out) / "c.txt"), Text(402));
        EXPECT_FALSE(fs::exists(fs::path(out) / "b.txt"));
    }
}

TEST_F(ZipEngine, HostileCountInEndRecordIsRefusedWithoutHugeAllocation) {
    std::string archive = dir / "a.zip";
    z::pack(archive, {{Make("a.txt", "x"), "a.txt"}}, {});
    std::string bytes = ReadFile(archive);
    size_t eocd = bytes.rfind("PK\x05\x06");
    // Offsets 8 and 10 hold the member count for this disk and the total count. Both become 65535,
    // while the archive has a single member.
    bytes[eocd + 8] = bytes[eocd + 9] = bytes[eocd + 10] = bytes[eocd + 11] = '\xff';
    WriteFile(archive, bytes);
    z::ArchiveDamage damage;
    z::list(archive, &damage);  // read from the member headers instead
    EXPECT_NE(damage.code, 0);
    // adjustOffsets throws for this file, where z::list above still gave a listing and reported
    // the damage.
    EXPECT_NE(CodeOf([&] { z::adjustOffsets(archive); }), 0);
}

TEST_F(ZipEngine, MissingFileAndSelfAreHandled) {
    std::string archive = dir / "a.zip";
    z::pack(archive, {{Make("a.txt", "one"), "a.txt"}}, {});
    std::string before = ReadFile(archive);
    // The missing file comes second in the list, after a good one. The whole operation must fail,
    // and b.txt must not be added either.
    EXPECT_EQ(CodeOf([&] {
                  z::pack(archive, {{Make("b.txt", "two"), "b.txt"}, {dir / "nope.txt", "nope.txt"}}, {});
              }),
              MZ_ERROR_NOT_EXIST);
    EXPECT_EQ(ReadFile(archive), before);

    // The archive is named as its own input and is passed over without an error. b.txt exists on
    // disk because Make ran in the failed call above.
    auto result = z::pack(archive, {{archive, "a.zip"}, {dir / "b.txt", "b.txt"}}, {});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(Names(archive), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(ZipEngine, DeleteFreshenUpdate) {
    std::string archive = dir / "a.zip";
    std::string a = Make("a.txt", "old a"), b = Make("b.txt", "old b");
    z::pack(archive, {{a, "a.txt"}, {b, "b.txt"}}, {});
    // a.txt becomes newer than its member; b.txt older.
    WriteFile(a, "new a");
    // Set after the write, which itself updates the time. An hour is far more than the two-second
    // steps of the basic ZIP time field, so rounding cannot hide the difference.
    fs::last_write_time(a, fs::last_write_time(a) + std::chrono::hours(1));
    WriteFile(b, "new b");
    fs::last_write_time(b, fs::last_write_time(b) - std::chrono::hours(1));
    std::string c = Make("c.txt", "c");

    z::PackOptions freshen;
    freshen.mode = z::AddMode::Freshen;
    // Freshen replaces only members that exist and are older than the file: a.txt qualifies, b.txt
    // is older on disk, and c.txt is not in the archive. That makes one processed.
    EXPECT_EQ(z::pack(archive, {{a, "a.txt"}, {b, "b.txt"}, {c, "c.txt"}}, freshen).processed, 1u);
    EXPECT_EQ(Names(archive), (std::vector<std::string>{"a.txt", "b.txt"}));
    char buffer[16];
    EXPECT_EQ(std::string(buffer, z::extractToMemory(archive, Named("a.txt"), buffer, 16)), "new a");
    EXPECT_EQ(std::string(buffer, z::extractToMemory(archive, Named("b.txt"), buffer, 16)), "old b");

    z::PackOptions update;
    update.mode = z::AddMode::Update;
    // Update also adds files that have no member yet. b.txt is still older and is skipped, c.txt
    // is added, so the count is again 1.
    EXPECT_EQ(z::pack(archive, {{b, "b.txt"}, {c, "c.txt"}}, update).processed, 1u);
    EXPECT_EQ(Names(archive), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));

    EXPECT_EQ(z::deleteMembers(archive, Named("b.txt")).processed, 1u);
    EXPECT_EQ(Names(archive), (std::vector<std::string>{"a.txt", "c.txt"}));
    // A filter that matches nothing gives a warning code in the result and does not throw.
    EXPECT_EQ(z::deleteMembers(archive, Named("zzz")).code, MZ_WARNING_NOTHING_DONE);
    EXPECT_EQ(RunTool("unzip -t " + Quote(archive)).status, 0);
}

TEST_F(ZipEngine, CancelledPackLeavesOldArchiveWhole) {
    std::string archive = dir / "a.zip";
    z::pack(archive, {{Make("a.txt", "one"), "a.txt"}}, {});
    std::string before = ReadFile(archive);
    // 3 << 20 is 3 MiB of random bytes, large enough for progress to be reported while the file is
    // being processed.
    std::string big = Make("big.bin", RandomBytes(3 << 20, 5));
    int events = 0;
    // Returning false cancels. Other stages are let through, so the pack is stopped while it is
    // working on the data and not before it has begun.
    z::ProgressFn stopInside = [&](const z::ProgressEvent &e) {
        ++events;
        return e.stage != z::ProgressStage::InProcess;
    };
    EXPECT_EQ(CodeOf([&] { z::pack(archive, {{big, "big.bin"}}, {}, stopInside); }), MZ_ERROR_USER_CANCEL);
    EXPECT_GE(events, 2);
    EXPECT_EQ(ReadFile(archive), before);
    // a.txt, a.zip and big.bin: the unfinished new archive has been removed.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);

    // Here the callback refuses the first event it gets, so extraction is cancelled through the
    // same return value as packing.
    EXPECT_EQ(CodeOf([&] { z::extract(archive, dir / "out", {}, {}, [](const auto &) { return false; }); }),
              MZ_ERROR_USER_CANCEL);
}

TEST_F(ZipEngine, ExtractToMemoryLimits) {
    std::string archive = dir / "a.zip";
    z::pack(archive, {{Make("a.txt", "0123456789"), "a.txt"}}, {});
    char buffer[10];
    // Ten bytes fit exactly into a buffer of ten, so no room is needed for a terminator.
    EXPECT_EQ(z::extractToMemory(archive, Named("a.txt"), buffer, 10), 10u);
    EXPECT_EQ(CodeOf([&] { z::extractToMemory(archive, Named("a.txt"), buffer, 4); }), MZ_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    // Asking for a single member that is not there is an error, unlike deleteMembers, where no
    // match is only a warning.
    EXPECT_EQ(CodeOf([&] { z::extractToMemory(archive, Named("b.txt"), buffer, 10); }), MZ_ERROR_NOT_FIND_FILE);
}

TEST_F(ZipEngine, TimesAndModesSurvive) {
    std::string file = Make("script.sh", "#!/bin/sh\n");
    fs::permissions(file, fs::perms(0750));
    // 400 days back, so a file that merely received the time of extraction could not pass the
    // comparison.
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    // Read back from the disk and not computed, so that it has the precision which the file system
    // really stored.
    auto stamp = fs::last_write_time(file);
    std::string archive = dir / "a.zip";
    z::pack(archive, {{file, "script.sh"}}, {});
    z::extract(archive, dir / "out", {});
    fs::path out = dir.path() / "out/script.sh";
    EXPECT_EQ(static_cast<int>(fs::status(out).permissions()), 0750);
    // The cast drops fractions of a second, so a difference below one second in either direction
    // counts as equal.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(fs::last_write_time(out) - stamp).count(), 0);
    // unzip extracts the same archive on its own, which shows that the mode is stored where
    // another tool finds it; stat prints it in octal.
    auto unzipped =
        RunTool("cd " + Quote(dir / "") + " && unzip -q a.zip -d by-unzip && stat -c %a by-unzip/script.sh");
    EXPECT_NE(unzipped.output.find("750"), std::string::npos) << unzipped.output;
}

}  // namespace
}  // namespace mizuru::ziptest
