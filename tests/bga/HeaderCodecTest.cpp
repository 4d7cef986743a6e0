// The header rules on their own: the signed-char checksum, the arc-type rule, and names in
// both directions.
#include "BgaTestSupport.h"

#include <cstring>

#include "plugins/bga/HeaderCodec.h"

namespace bgatest {
namespace {

// Checks the header codec in memory, without an archive. The fields built here go through encode,
// and the tests look at the resulting bytes, at the checksum over them and at what parse makes of
// them. The later tests fill Fields by hand and use tables of cases for the stored-or-compressed
// rule and for names, first decoding alone, then encoding followed by decoding.
header::Fields sampleFields() {
    header::Fields f;
    f.method = header::tagOf(Method::Bzip2);
    f.compressedSize = 0x01020304;
    f.originalSize = 0xA0B0C0D0;  // bytes >= 0x80, negative as signed chars
    f.dosDate = 0x5961;
    f.dosTime = 0x6400;
    f.attributes = 0x20;
    f.arcType = 1;
    f.directoryBytes = "\x95\x5c\\";  // Shift_JIS, trail byte 0x5C
    f.fileBytes = "\x83\x5c.txt";
    return f;
}

TEST(HeaderCodec, ChecksumSumsEveryByteAfterItAsSignedChars) {
    const std::vector<uint8_t> bytes = header::encode(sampleFields());
    // The fixed part is 28 bytes; the directory name adds 3 and the file name 2 + 4.
    ASSERT_EQ(bytes.size(), 28u + 3 + 6);
    int32_t expected = 0;
    uint32_t unsignedSum = 0;
    for (std::size_t i = 4; i < bytes.size(); ++i) {
        // A byte from 0x80 up counts as negative: 0xA0 adds -96 here but 160 to unsignedSum. The
        // sum starts at byte 4 because the first four bytes hold the checksum itself.
        expected += static_cast<int8_t>(bytes[i]);
        unsignedSum += bytes[i];
    }
    int32_t stored = 0;
    std::memcpy(&stored, bytes.data(), 4);
    EXPECT_EQ(stored, expected);
    EXPECT_NE(static_cast<uint32_t>(stored), unsignedSum);  // the sample tells the two readings apart
    EXPECT_TRUE(header::checksumMatches(bytes.data(), bytes.size()));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::vector<uint8_t> damaged = bytes;
        // Flipping bit 2 moves a byte's signed value by exactly 4, so the sum can't stay the same
        // by chance. In the first four bytes it is the stored checksum that changes instead, and
        // the comparison must fail just as well.
        damaged[i] ^= 0x04;
        EXPECT_FALSE(header::checksumMatches(damaged.data(), damaged.size())) << "byte " << i;
    }
}

TEST(HeaderCodec, ParseReadsWhatEncodeWrote) {
    const header::Fields f = sampleFields();
    const std::vector<uint8_t> bytes = header::encode(f);
    EXPECT_EQ(header::nameLength(bytes.data()), 9u);
    const header::Fields back = header::parse(bytes.data(), bytes.size());
    EXPECT_EQ(back.method, f.method);
    EXPECT_EQ(back.compressedSize, f.compressedSize);
    EXPECT_EQ(back.originalSize, f.originalSize);
    EXPECT_EQ(back.dosDate, f.dosDate);
    EXPECT_EQ(back.dosTime, f.dosTime);
    EXPECT_EQ(back.attributes, f.attributes);
    EXPECT_EQ(back.arcType, f.arcType);
    EXPECT_EQ(back.directoryBytes, f.directoryBytes);
    EXPECT_EQ(back.fileBytes, f.fileBytes);
    // Date first, then time.
    EXPECT_EQ(bytes[16], 0x61);
    // The low byte comes first: 0x5961 is written as 0x61 0x59 and 0x6400 as 0x00 0x64. The bytes
    // are checked directly because a wrong order shared by encode and parse would pass the
    // comparisons above.
    EXPECT_EQ(bytes[17], 0x59);
    EXPECT_EQ(bytes[18], 0x00);
    EXPECT_EQ(bytes[19], 0x64);
}

// Arc type 2 means stored and 1 means compressed, whatever the sizes and the name say. Type 0
// leaves it to the header: stored if both sizes are equal and the last extension, in either case
// of letters, is that of an archive. So a.zip with 10 and 10 is stored, with 9 and 10 it is not,
// and neither is a.lzhx or a bare zip.
TEST(HeaderCodec, ArcTypeRuleDecidesWhatIsStored) {
    struct Case {
        uint16_t arcType;
        uint32_t compressed, original;
        const char *name;
        bool stored;
    } cases[] = {
        {2, 10, 10, "a.txt", true},  {1, 10, 10, "a.zip", false},   {0, 10, 10, "a.zip", true},
        {0, 10, 10, "A.LZH", true},  {0, 10, 10, "x.tar.gz", true}, {0, 10, 10, "file.Z", true},
        {0, 10, 10, "a.txt", false}, {0, 9, 10, "a.zip", false},    {0, 10, 10, "a.lzhx", false},
        {0, 10, 10, "zip", false},   {0, 10, 10, "a.", false},      {7, 10, 10, "a.zip", false},
    };
    for (const Case &c : cases) {
        header::Fields f;
        f.arcType = c.arcType;
        f.compressedSize = c.compressed;
        f.originalSize = c.original;
        f.fileBytes = c.name;
        EXPECT_EQ(header::isStored(f), c.stored) << c.arcType << " " << c.name;
    }
}

TEST(HeaderCodec, DecodeNameReadsShiftJisSeparatorsAndDirectories) {
    struct Case {
        const char *directory, *file;
        uint8_t attributes;
        uint32_t size;
        const char *name;
        bool isDirectory, converted;
    } cases[] = {
        {"docs\\", "a.txt", 0x20, 5, "docs/a.txt", false, true},
        {"\x95\x5c\\", "\x83\x5c.txt", 0x20, 5, "表/ソ.txt", false, true},  // 0x5C trail bytes
        {"docs", "a.txt", 0x20, 5, "docs/a.txt", false, true},              // no closing '\'
        {"", "sub\\a.txt", 0x20, 5, "sub/a.txt", false, true},              // the path in the file part
        {"docs\\old\\", "", 0x10, 0, "docs/old/", true, true},
        {"", "\x95\x5c", 0x10, 0, "表/", true, true},                    // by attribute and sizes
        {"", "x\\", 0x20, 0, "x/", true, true},                          // by the closing '\'
        {"", "\x95\x5c", 0x10, 3, "表", false, true},                    // attribute, but data
        {"caf\xc3\xa9\\", "n.txt", 0x20, 5, "café/n.txt", false, true},  // UTF-8
        {"", "\xff\xfe.bin", 0x20, 5, "\xff\xfe.bin", false, false},     // neither: bytes kept
    };
    for (const Case &c : cases) {
        header::Fields f;
        f.directoryBytes = c.directory;
        f.fileBytes = c.file;
        f.attributes = c.attributes;
        // Both sizes matter to the directory rule: with attribute 0x10 the same name is a
        // directory at size 0 and a file at size 3.
        f.compressedSize = f.originalSize = c.size;
        // The encoding given is no command: caf\xc3\xa9 still has to come out as café, although
        // 0xC3 and 0xA9 are also valid Shift_JIS katakana.
        const header::DecodedName d = header::decodeName(f, mizuru::plugin::NameEncoding::Cp932);
        EXPECT_EQ(d.name, c.name) << c.directory << c.file;
        EXPECT_EQ(d.isDirectory, c.isDirectory) << c.name;
        EXPECT_EQ(d.converted, c.converted) << c.name;
        // The two parts join without a separator, so a directory part has to bring its own closing
        // slash.
        EXPECT_EQ(d.directory + d.file, d.name);
        EXPECT_TRUE(d.directory.empty() || d.directory.back() == '/') << c.name;
    }
}

TEST(HeaderCodec, EncodeNameChoosesBytesThatReadBackAsTheSameName) {
    struct Case {
        const char *path, *directoryBytes, *fileBytes;
    } cases[] = {
        {"a.txt", "", "a.txt"},
        {"sub/deep/a.txt", "sub\\deep\\", "a.txt"},
        {"sub/deep/", "sub\\deep\\", ""},
        {"表/ソ.txt", "\x95\x5c\\", "\x83\x5c.txt"},  // Shift_JIS, split before encoding
        {"日本語.txt", "", "\x93\xfa\x96\x7b\x8c\xea.txt"},
        {"ﾃｱ.txt", "", "\xef\xbe\x83\xef\xbd\xb1.txt"},  // its Shift_JIS would read as UTF-8 "ñ"
        {"café/n.txt", "caf\xc3\xa9\\", "n.txt"},        // no Shift_JIS form: UTF-8
        {"Привет.txt", "", "Привет.txt"},  // Shift_JIS has Cyrillic, but a reader would not take it for Japanese
        {"raw/\xff\xfe.bin", "raw\\", "\xff\xfe.bin"},  // not UTF-8: the bytes
    };
    for (const Case &c : cases) {
        const header::EncodedName e = header::encodeName(c.path);
        EXPECT_EQ(e.directoryBytes, c.directoryBytes) << c.path;
        EXPECT_EQ(e.fileBytes, c.fileBytes) << c.path;
        header::Fields f;
        f.directoryBytes = e.directoryBytes;
        f.fileBytes = e.fileBytes;
        // The encoded bytes alone don't carry the attribute, so it is set from the closing slash
        // of the path, as a writer would for a directory.
        f.attributes = std::string(c.path).back() == '/' ? 0x10 : 0x20;
        // Read back as in an archive of this name alone.
        EXPECT_EQ(header::decodeName(f, mizuru::plugin::chooseNameEncoding({e.directoryBytes + e.fileBytes})).name,
                  c.path);
    }
}

}  // namespace
}  // namespace bgatest
