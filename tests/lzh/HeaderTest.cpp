// Reading headers of every level, built byte by byte here the way other archivers write
// them, and writing level 2 ourselves.
#include <gtest/gtest.h>

#include "plugins/lzh/Archive.h"
#include "plugins/lzh/Crc16.h"
#include "plugins/lzh/Error.h"
#include "tests/lzh/LzhTestSupport.h"

using namespace mizuru::lzh;
using lzhtest::ScratchDir;
using lzhtest::writeFile;
using Bytes = std::vector<uint8_t>;

namespace {

// Appends the low 16 bits, low byte first, and drops anything above them, so callers can pass a
// wider value. The value 0x1234 goes in as 34 12.
void put16(Bytes &b, uint32_t v) {
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
}
// The low half goes first, which makes the whole value little-endian: 0x12345678 becomes 78 56 34
// 12.
void put32(Bytes &b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
// Starts from 0 and runs over the plain data. These builders store their data unpacked, so the
// same bytes serve for the size, the checksum and the payload.
uint16_t crcOf(const Bytes &v) { return crc16Update(0, v.data(), v.size()); }
Bytes bytesOf(const std::string &s) { return Bytes(s.begin(), s.end()); }

// 2024-01-02 03:04:06 as an MS-DOS stamp.
constexpr uint32_t kDosTime = (44u << 25) | (1u << 21) | (2u << 16) | (3u << 11) | (4u << 5) | 3u;

// A level-0 member: full path with '\' separators in the base header, stored data.
Bytes level0(const Bytes &path, const Bytes &data) {
    // The size and checksum bytes are held open here, because both depend on fields that follow.
    Bytes h = {0, 0};
    h.insert(h.end(), {'-', 'l', 'h', '0', '-'});
    // Compressed size, then original size. They are equal because -lh0- stores the data as it is.
    put32(h, static_cast<uint32_t>(data.size()));
    put32(h, static_cast<uint32_t>(data.size()));
    put32(h, kDosTime);
    h.push_back(0x20);
    h.push_back(0);
    h.push_back(static_cast<uint8_t>(path.size()));
    h.insert(h.end(), path.begin(), path.end());
    put16(h, crcOf(data));
    // Counts everything behind the first two bytes: 22 fixed bytes plus the path. An 8-byte path
    // gives 30, and a path over 233 bytes would overflow this one-byte field.
    h[0] = static_cast<uint8_t>(h.size() - 2);
    // The checksum is the byte sum modulo 256 from offset 2 on. It has to be taken once every
    // header field is in place and before the data is appended, since the data is not part of it.
    unsigned sum = 0;
    for (std::size_t i = 2; i < h.size(); ++i) sum += h[i];
    h[1] = static_cast<uint8_t>(sum);
    h.insert(h.end(), data.begin(), data.end());
    return h;
}

// A level-1 member written on MS-DOS: name in the base header, directory in ext 0x02.
Bytes level1(const Bytes &name, const Bytes &dir, const Bytes &data) {
    // The extension is built first because its length goes into two fields of the base header.
    Bytes ext;
    if (!dir.empty()) {
        ext.push_back(0x02);
        ext.insert(ext.end(), dir.begin(), dir.end());
        // A next-size of zero ends the chain of extensions.
        put16(ext, 0);
    }
    Bytes h = {0, 0};
    h.insert(h.end(), {'-', 'l', 'h', '0', '-'});
    // At level 1 this field covers the extensions as well as the data. A 3-byte directory makes an
    // extension of 1 + 3 + 2 = 6 bytes, so with 3 bytes of data the field holds 9 while the
    // original size stays 3.
    put32(h, static_cast<uint32_t>(data.size() + ext.size()));
    put32(h, static_cast<uint32_t>(data.size()));
    put32(h, kDosTime);
    h.push_back(0x20);
    h.push_back(1);
    h.push_back(static_cast<uint8_t>(name.size()));
    h.insert(h.end(), name.begin(), name.end());
    put16(h, crcOf(data));
    h.push_back('M');
    // Without a directory this writes 0, which says that no extension follows.
    put16(h, static_cast<uint32_t>(ext.size()));  // type, payload and next-size field
    // Neither this size nor the checksum below includes the extension, which is why it is appended
    // only after both are set.
    h[0] = static_cast<uint8_t>(h.size() - 2);
    unsigned sum = 0;
    for (std::size_t i = 2; i < h.size(); ++i) sum += h[i];
    h[1] = static_cast<uint8_t>(sum);
    h.insert(h.end(), ext.begin(), ext.end());
    h.insert(h.end(), data.begin(), data.end());
    return h;
}

// A level-3 member (4-byte size fields), name in ext 0x01, Unix time in the base header.
Bytes level3(const Bytes &name, const Bytes &data, uint32_t mtime) {
    Bytes h = {4, 0};
    h.insert(h.end(), {'-', 'l', 'h', '0', '-'});
    put32(h, static_cast<uint32_t>(data.size()));
    put32(h, static_cast<uint32_t>(data.size()));
    put32(h, mtime);
    h.push_back(0x20);
    h.push_back(3);
    put16(h, crcOf(data));
    h.push_back('U');
    // This field sits at offset 24, the position patched below.
    put32(h, 0);  // total header size, below
    // The extension's size counts its type byte, the name and the 4-byte next-size field, so
    // "three.txt" gives 9 + 5 = 14.
    put32(h, static_cast<uint32_t>(name.size() + 5));
    h.push_back(0x01);
    h.insert(h.end(), name.begin(), name.end());
    put32(h, 0);
    // Taken after the extension and before the data, so it covers the complete header: 32 + 14 =
    // 46 bytes for "three.txt".
    uint32_t total = static_cast<uint32_t>(h.size());
    for (int i = 0; i < 4; ++i) h[24 + i] = static_cast<uint8_t>(total >> (8 * i));
    h.insert(h.end(), data.begin(), data.end());
    return h;
}

// Writes the archive to a file, opens it and extracts every member before handing back the list.
// The extracted bytes are dropped; the point is that an exception from damaged data fails the
// calling test.
std::vector<Member> readAll(const ScratchDir &dir, const Bytes &archive) {
    std::string path = dir / "a.lzh";
    writeFile(path, archive);
    ArchiveReader reader(path);
    // A copy, because the reader is gone when this function returns.
    std::vector<Member> members = reader.members();
    for (const Member &m : members) {
        VectorSink sink;
        reader.extract(m, sink);
    }
    return members;
}

}  // namespace

TEST(Header, ShiftJisNamesOfWindowsArchivesReadAsTheRightCharacters) {
    ScratchDir dir;
    // 表 is 0x95 0x5C in Shift_JIS: its second byte is a backslash and must not split the path.
    Bytes l0path = {0x95, 0x5C, '\\', 'a', '.', 't', 'x', 't'};
    // 日本.txt in directory ソ (0x83 0x5C) at level 1, OS 'M'.
    Bytes l1name = {0x93, 0xFA, 0x96, 0x7B, '.', 't', 'x', 't'};
    // 0xFF separates directories inside this extension. The one at the end closes the directory
    // name and has to come out as the slash in front of the file name.
    Bytes l1dir = {0x83, 0x5C, 0xFF};
    Bytes archive = level0(l0path, bytesOf("zero"));
    Bytes second = level1(l1name, l1dir, bytesOf("one"));
    archive.insert(archive.end(), second.begin(), second.end());
    // A zero byte where the next header would start marks the end of the archive.
    archive.push_back(0);

    auto members = readAll(dir, archive);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].path, "表/a.txt");
    EXPECT_EQ(members[0].level, 0);
    EXPECT_EQ(members[1].path, "ソ/日本.txt");
    EXPECT_EQ(members[1].level, 1);
    EXPECT_TRUE(members[1].nameConverted);
}

TEST(Header, Level3IsRead) {
    ScratchDir dir;
    Bytes archive = level3(bytesOf("three.txt"), bytesOf("level three"), 1700000000);
    archive.push_back(0);
    auto members = readAll(dir, archive);
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].path, "three.txt");
    EXPECT_EQ(members[0].mtime, 1700000000);
    EXPECT_EQ(members[0].originalSize, 11u);
}

TEST(Header, Level2WrittenHereReadsBackWithNameTimeAndMode) {
    ScratchDir dir;
    std::string path = dir / "w.lzh";
    {
        // The inner block destroys the writer and then the output file before the reader below
        // opens the same path.
        OutputFile out(path);
        ArchiveWriter writer(out);
        ArchiveWriter::FileInfo d{"日本/資料", 1600000000, 040750};
        writer.addDirectory(d);
        Bytes data = bytesOf("contents");
        MemorySource src(data.data(), data.size());
        writer.addFile({"日本/資料/メモ.txt", 1600000123, 0100640, data.size()}, src, Method::Lh5);
        writer.finish();
    }
    ArchiveReader reader(path);
    ASSERT_EQ(reader.members().size(), 2u);
    const Member &d = reader.members()[0];
    EXPECT_TRUE(d.isDirectory());
    EXPECT_EQ(d.path, "日本/資料");
    const Member &f = reader.members()[1];
    EXPECT_EQ(f.path, "日本/資料/メモ.txt");
    // An odd number of seconds, which an MS-DOS stamp with its two-second steps could not hold, so
    // equality here needs a time kept to the second.
    EXPECT_EQ(f.mtime, 1600000123);
    ASSERT_TRUE(f.unixMode.has_value());
    EXPECT_EQ(*f.unixMode, 0100640);
    EXPECT_EQ(f.osId, 'U');
    VectorSink sink;
    reader.extract(f, sink);
    EXPECT_EQ(std::string(sink.bytes.begin(), sink.bytes.end()), "contents");
}

TEST(Header, AnArchiveBehindASelfExtractingProgramIsFound) {
    ScratchDir dir;
    Bytes archive = {'M', 'Z'};
    Bytes stub = lzhtest::randomBytes(5000, 3);
    // With the two letters in front, the member starts at offset 5002, so the reader has to search
    // past the stub for it.
    archive.insert(archive.end(), stub.begin(), stub.end());
    Bytes member = level0(bytesOf("in.txt"), bytesOf("inside"));
    archive.insert(archive.end(), member.begin(), member.end());
    archive.push_back(0);
    auto members = readAll(dir, archive);
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].path, "in.txt");
}

TEST(Header, TextThatIsNoArchiveIsRejected) {
    ScratchDir dir;
    std::string path = dir / "not.lzh";
    writeFile(path, std::string("just some text, long enough to hold a header\n"));
    try {
        ArchiveReader reader(path);
        FAIL() << "accepted";
    } catch (const Error &e) {
        EXPECT_EQ(e.kind(), ErrorKind::NotAnArchive);
    }
    // The quick check answers through its return value, so the same file must give false here
    // without an exception.
    EXPECT_FALSE(looksLikeArchive(path));
}
