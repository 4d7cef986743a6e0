// Damaged RAR archives, crafted from sound fixtures: every damage is reported in the result
// code, a damaged member is never written, and every member the damage does not touch comes
// out as it does from the sound archive, before and after the damage.
#include <functional>

#include "tests/unrar32/UnrarTestSupport.h"

using namespace rartest;

namespace {

using Damage = std::function<void(std::string &)>;

// The first byte of the data of file block `n` (counting file headers from 0).
std::size_t rar4Data(const std::string &bytes, std::size_t n) {
    // `seen` advances for file blocks alone, because && evaluates seen++ only after the type has
    // matched. Other blocks do not shift the numbering.
    std::size_t seen = 0;
    for (const Rar4Block &block : rar4Blocks(bytes))
        if (block.type == 0x74 && seen++ == n) {
            // The header size is a 16-bit little-endian number at offset 5 of the block: bytes 2D
            // 00 give 45. The casts to uint8_t keep bytes of 0x80 and above from turning negative.
            const unsigned size =
                static_cast<uint8_t>(bytes[block.offset + 5]) | static_cast<uint8_t>(bytes[block.offset + 6]) << 8;
            return block.offset + size;
        }
    // This marks the test as failed but does not stop it; the caller goes on with offset 0.
    ADD_FAILURE() << "no file block " << n;
    return 0;
}
// The same count as in rar4Data, but the result is where the header starts, not where its data
// does.
std::size_t rar4Header(const std::string &bytes, std::size_t n) {
    std::size_t seen = 0;
    for (const Rar4Block &block : rar4Blocks(bytes))
        if (block.type == 0x74 && seen++ == n) return block.offset;
    ADD_FAILURE() << "no file block " << n;
    return 0;
}
// `n` counts from 0 among blocks of the given type only. The cases below use type 1 for the main
// header and type 2 for files.
Rar5Block rar5Block(const std::string &bytes, uint64_t type, std::size_t n) {
    std::size_t seen = 0;
    for (const Rar5Block &block : rar5Blocks(bytes))
        if (block.type == type && seen++ == n) return block;
    ADD_FAILURE() << "no block " << n << " of type " << type;
    return {};
}

// XOR with 0x55 changes the byte whatever it held, and at() throws for an offset past the end
// instead of touching foreign memory.
void flip(std::string &bytes, std::size_t at) { bytes.at(at) = static_cast<char>(bytes.at(at) ^ 0x55); }

TEST(UnrarDamage, EveryDamageIsReportedAndWhatItSparesComesOut) {
    // Each damage works on a copy in memory and finds its place by walking the blocks, so no
    // absolute file offsets are fixed here. In the case that declares too many bytes, offset 11 is
    // the low byte of the unpacked size: it becomes 40, while the stored test.txt holds 20.
    const struct {
        const char *what;
        const char *fixture;
        Damage damage;
        int32_t code;
        std::vector<std::string> spared;   // as from the sound archive
        std::vector<std::string> damaged;  // not written
    } cases[] = {
        {"RAR 4 stored member, a data byte flipped",
         "rar.rar",
         [](std::string &b) { flip(b, rar4Data(b, 0) + 3); },
         MZ_ERROR_FILE_CRC,
         {"testdir/test.txt"},
         {"test.txt"}},
        {"RAR 5 stored member, a data byte flipped",
         "rar5_stored.rar",
         [](std::string &b) {
             // offset + headerSize is where the block's data begins, so adding 2 hits the third
             // data byte and leaves the header intact.
             const Rar5Block file = rar5Block(b, 2, 0);
             flip(b, file.offset + file.headerSize + 2);
         },
         MZ_ERROR_FILE_CRC,
         {},
         {"helloworld.txt"}},
        {"RAR 5 stored member with a BLAKE2sp hash only, a data byte flipped",
         "rar5-blake.rar",
         [](std::string &b) {
             // Index 1 is the second file, so the first one shows that a bad hash does not affect
             // its neighbours.
             const Rar5Block file = rar5Block(b, 2, 1);
             flip(b, file.offset + file.headerSize + 2);
         },
         MZ_ERROR_FILE_CRC,
         {"stest1.txt"},
         {"stest2.txt"}},
        {"RAR 4 stored member declaring more bytes than it holds",
         "rar.rar",
         [](std::string &b) { patchRar4Header(b, rar4Header(b, 0), 11, 40); },
         MZ_ERROR_FILE_CRC,
         {"testdir/test.txt"},
         {"test.txt"}},
        {"RAR 4 cut inside the last member's data",
         "rar.rar",
         [](std::string &b) { b.resize(rar4Data(b, 2) + 5); },
         MZ_ERROR_EOF,
         {"test.txt"},
         {"testdir/test.txt"}},
        {"RAR 4 cut inside a block header",
         "rar.rar",
         [](std::string &b) { b.resize(rar4Header(b, 2) + 12); },
         MZ_ERROR_EOF,
         {"test.txt"},
         {"testdir/test.txt"}},
        {"RAR 4 header checksum wrong mid-archive",
         "rar.rar",
         [](std::string &b) { flip(b, rar4Header(b, 1) + 33); },
         MZ_ERROR_HEADER_CRC,
         {"test.txt", "testdir/test.txt"},
         {}},
        {"RAR 4 compressed, the first header's checksum wrong",
         "rar_compress_normal.rar",
         [](std::string &b) { flip(b, rar4Header(b, 0) + 33); },
         MZ_ERROR_HEADER_CRC,
         {"testdir/test.txt", "testdir/LibarchiveAddingTest.html"},
         {"LibarchiveAddingTest.html"}},
        {"RAR 5 cut inside its first headers",
         "rar5_stored.rar",
         [](std::string &b) { b.resize(14); },
         MZ_ERROR_EOF,
         {},
         {"helloworld.txt"}},
        {"RAR 5 main header byte flipped",
         "rar5_multiple_files.rar",
         [](std::string &b) { flip(b, rar5Block(b, 1, 0).offset + 6); },
         MZ_ERROR_HEADER_CRC,
         {"test1.bin", "test2.bin", "test3.bin", "test4.bin"},
         {}},
        {"RAR 5 compressed, header checksum wrong mid-archive",
         "rar5_multiple_files.rar",
         [](std::string &b) {
             // Three bytes before the end of the second file's header, so its checksum fails while
             // its data stays whole. The third and fourth files must still be found behind it.
             const Rar5Block file = rar5Block(b, 2, 1);
             flip(b, file.offset + file.headerSize - 3);
         },
         MZ_ERROR_HEADER_CRC,
         {"test1.bin", "test3.bin", "test4.bin"},
         {"test2.bin"}},
        {"RAR 5 last member running past the end",
         "rar5_multiple_files.rar",
         [](std::string &b) {
             // The fourth file keeps its full header but only half of the data that header
             // promises.
             const Rar5Block file = rar5Block(b, 2, 3);
             b.resize(file.offset + file.headerSize + file.dataSize / 2);
         },
         MZ_ERROR_EOF,
         {"test1.bin", "test2.bin", "test3.bin"},
         {"test4.bin"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        // The reference copy. It has to succeed, or the comparisons below would have nothing valid
        // to compare with.
        ASSERT_EQ(unrar32().run(extractText("-x -y", fixture(c.fixture), dir / "sound")).code, 0);
        std::string bytes = readBytes(fixture(c.fixture));
        c.damage(bytes);
        const fs::path bad = dir.path() / "bad.rar";
        writeBytes(bad, bytes);

        const auto result = unrar32().run(extractText("-x -y", bad, dir / "out"));
        // Not an assertion that ends the test: which files came out is still worth knowing when
        // the code is wrong.
        EXPECT_EQ(result.code, c.code) << result.output;
        // Checksums are compared instead of contents, so a mismatch prints two numbers and not
        // binary data.
        for (const std::string &name : c.spared)
            EXPECT_EQ(crc32Of(readBytes(dir.path() / "out" / name)), crc32Of(readBytes(dir.path() / "sound" / name)))
                << name << "\n"
                << result.output;
        for (const std::string &name : c.damaged) EXPECT_FALSE(fs::exists(dir.path() / "out" / name)) << name;
        // Mode 2 reads the data and must reject every case. Mode 0 looks at the headers, so damage
        // confined to a member's data, MZ_ERROR_FILE_CRC, is left out of the second check.
        EXPECT_EQ(unrar32().checkArchive(bad.c_str(), 2), 0);
        if (c.code != MZ_ERROR_FILE_CRC) EXPECT_EQ(unrar32().checkArchive(bad.c_str(), 0), 0);  // headers show it
        // Extraction to memory has to report the damage too, even when the damaged member is the
        // only one asked for.
        for (const std::string &name : c.damaged)
            EXPECT_GE(unrar32().extractToMemory(" \"" + bad.string() + "\" \"" + name + "\"", 1 << 20).code, 0x8000)
                << name;
    }
}

// A directory named to climb out of the destination is no damage of the archive, but it is
// refused and reported, never passed over in silence.
TEST(UnrarDamage, ADirectoryNamedToClimbOutIsReported) {
    ScratchDir dir;
    std::string bytes = readBytes(fixture("rar.rar"));
    // Equal length, 7 characters, means the name size field and all later offsets stay valid. The
    // name begins at offset 32 of the header.
    const std::string climbing = "../../x";  // as long as "testdir", the fourth member
    for (std::size_t i = 0; i < climbing.size(); ++i)
        patchRar4Header(bytes, rar4Header(bytes, 3), 32 + i, static_cast<uint8_t>(climbing[i]));
    writeBytes(dir / "climbing.rar", bytes);
    // Two levels above a/b/out is a, so an obeyed name would create a/x. That is the path checked
    // below, and it still lies inside the scratch directory.
    const auto result = unrar32().run(extractText("-x -y", dir / "climbing.rar", dir / "a/b/out"));
    EXPECT_EQ(result.code, MZ_ERROR_UNSAFE_PATH) << result.output;
    EXPECT_NE(result.output.find("outside the destination: ../../x"), std::string::npos) << result.output;
    EXPECT_FALSE(fs::exists(dir / "a/x"));
    // Refusing one directory does not stop the extraction of the other members.
    EXPECT_EQ(readBytes(dir / "a/b/out/testdir/test.txt"), "test text document\r\n");
}

}  // namespace
