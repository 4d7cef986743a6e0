// Corrupt, truncated and hostile input ends in an Error, never a crash, a hang or a huge
// allocation.
#include <gtest/gtest.h>

#include <set>

#include "plugins/lzh/Archive.h"
#include "plugins/lzh/Crc16.h"
#include "plugins/lzh/Error.h"
#include "tests/lzh/LzhTestSupport.h"

using namespace mizuru::lzh;
using namespace lzhtest;

namespace {

std::vector<uint8_t> smallArchive(const ScratchDir &dir, Method method) {
    std::string path = dir / "small.lzh";
    {
        OutputFile out(path);
        ArchiveWriter writer(out);
        auto text = textLike(3000, 21);
        MemorySource a(text.data(), text.size());
        writer.addFile({"a.txt", 1700000000, 0100644, text.size()}, a, method);
        auto more = textLike(700, 22);
        MemorySource b(more.data(), more.size());
        writer.addFile({"dir/b.txt", 1700000000, 0100644, more.size()}, b, method);
        writer.finish();
    }
    return readFile(path);
}

// Opens and fully extracts; returns true when everything read cleanly.
bool readsCleanly(const std::string &path) {
    ArchiveReader reader(path);
    for (const Member &m : reader.members()) reader.verify(m);
    return true;
}

}  // namespace

TEST(Corruption, EveryTruncationIsAnErrorOrALostEndMarker) {
    ScratchDir dir;
    auto full = smallArchive(dir, Method::Lh5);
    // A cut exactly behind a member leaves a shorter archive without its end marker, which
    // every reader takes as complete; any other cut must be an error.
    std::set<std::size_t> memberEnds;
    ArchiveReader intact(dir / "small.lzh");
    for (const Member &m : intact.members()) memberEnds.insert(m.endOffset());
    std::string path = dir / "cut.lzh";
    for (std::size_t size = 0; size < full.size(); ++size) {
        writeFile(path, std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(size)));
        bool ok = false;
        try {
            ok = readsCleanly(path);
        } catch (const Error &) {}
        EXPECT_EQ(ok, memberEnds.count(size) == 1) << "size " << size;
    }
}

TEST(Corruption, ByteFlipsNeverCrashAndDamagedDataIsCaught) {
    ScratchDir dir;
    for (Method method : {Method::Lh5, Method::Lh7}) {
        auto good = smallArchive(dir, method);
        std::string path = dir / "flip.lzh";
        std::mt19937 rng(7);
        int caught = 0;
        for (int round = 0; round < 400; ++round) {
            auto bad = good;
            std::size_t at = rng() % bad.size();
            bad[at] ^= static_cast<uint8_t>(1 + rng() % 255);
            writeFile(path, bad);
            try {
                readsCleanly(path);
            } catch (const Error &) {
                ++caught;
            }
        }
        // Nearly every flip lands in data or a checked header; a few hit the time field.
        EXPECT_GT(caught, 360) << methodId(method);
    }
}

TEST(Corruption, AnOverSubscribedHuffmanTableIsReported) {
    ScratchDir dir;
    auto bytes = smallArchive(dir, Method::Lh5);
    ArchiveReader probe(dir / "small.lzh");
    const Member &m = probe.members()[0];
    // The first block: 16-bit count, then the pre-tree: 5 bits n = 19, then 3-bit lengths.
    // All lengths 1 make 19 codes of one bit: impossible.
    std::size_t at = static_cast<std::size_t>(m.dataOffset());
    struct Bits {
        std::vector<uint8_t> &v;
        std::size_t bit;
        void put(int n, uint32_t value) {
            for (int i = n - 1; i >= 0; --i, ++bit) {
                uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
                if ((value >> i) & 1)
                    v[bit / 8] |= mask;
                else
                    v[bit / 8] &= static_cast<uint8_t>(~mask);
            }
        }
    } w{bytes, at * 8 + 16};
    w.put(5, 19);
    for (int i = 0; i < 19; ++i) {
        w.put(3, 1);
        if (i == 2) w.put(2, 0);
    }
    std::string path = dir / "badtable.lzh";
    writeFile(path, bytes);
    ArchiveReader reader(path);
    try {
        reader.verify(reader.members()[0]);
        FAIL() << "accepted";
    } catch (const Error &e) {
        EXPECT_EQ(e.kind(), ErrorKind::HuffmanTable) << e.what();
    }
}

TEST(Corruption, HostileSizesAreNotTrusted) {
    ScratchDir dir;
    auto bytes = smallArchive(dir, Method::Lh5);
    // Claim 4 GiB of original data and of compressed data for the first member.
    auto huge = bytes;
    for (int i = 0; i < 4; ++i) huge[7 + i] = huge[11 + i] = 0xFF;
    resealLevel2Header(huge, 0);
    std::string path = dir / "huge.lzh";
    writeFile(path, huge);
    EXPECT_THROW(readsCleanly(path), Error);
    // Original size 4 GiB with the real compressed size: the decoder must stop at the end of
    // the member's data instead of inventing output.
    auto longer = bytes;
    for (int i = 0; i < 4; ++i) longer[11 + i] = 0xFF;
    resealLevel2Header(longer, 0);
    writeFile(path, longer);
    EXPECT_THROW(readsCleanly(path), Error);
}

TEST(Corruption, A64BitSizeThatWrapsToTheSameHeaderIsAnError) {
    // A level-2 header of 45 bytes whose 0x42 extension declares 2^64 - 45 compressed bytes:
    // the next header would be at 0 + 45 + (2^64 - 45), which wraps to this header again.
    std::vector<uint8_t> bytes = {45, 0, '-', 'l', 'h', '0',  '-', 0, 0, 0,   0,  0, 0,   0,
                                  0,  0, 0,   0,   0,   0x20, 2,   0, 0, 'U', 19, 0, 0x42};
    for (int i = 0; i < 8; ++i) bytes.push_back(i == 0 ? static_cast<uint8_t>(-45) : 0xFF);
    for (int i = 0; i < 8; ++i) bytes.push_back(i == 0 ? 10 : 0);
    bytes.insert(bytes.end(), {0, 0, 0});  // no further extension; the end marker
    ScratchDir dir;
    std::string path = dir / "wrap.lzh";
    writeFile(path, bytes);
    try {
        ArchiveReader reader(path);
        FAIL() << "opened with " << reader.members().size() << " members";
    } catch (const Error &e) {
        EXPECT_EQ(e.kind(), ErrorKind::Truncated) << e.what();
    }
    // Salvaging, the member is listed as cut short and reading ends.
    ArchiveReader salvaged(path, ReadMode::Salvage);
    ASSERT_EQ(salvaged.members().size(), 1u);
    ASSERT_TRUE(salvaged.members()[0].damage);
    EXPECT_EQ(salvaged.members()[0].damage->kind(), ErrorKind::Truncated);
}

TEST(Corruption, TheSearchForAHeaderBehindDamageIsBounded) {
    // One sound member, a broken header, then 4 MiB of near-headers: level-3 headers that each
    // claim 1 MiB and fail only at its end. Tried one by one they would read 128 GiB.
    ScratchDir dir;
    std::vector<uint8_t> bytes = smallArchive(dir, Method::Lh5);
    ArchiveReader intact(dir / "small.lzh");
    bytes.resize(static_cast<std::size_t>(intact.members()[0].endOffset()));
    bytes.insert(bytes.end(), {30, 0, '-', 'l', 'h', '5', '-'});  // a level-0 header cut short
    bytes.resize(bytes.size() + 20, 0);
    std::vector<uint8_t> nearHeader(32, 0);
    nearHeader[0] = 4;  // level 3: word size 4
    std::copy_n("-lh5-", 5, nearHeader.begin() + 2);
    nearHeader[20] = 3;
    nearHeader[26] = 0x10;  // header size 1 MiB at offset 24
    nearHeader[28] = 0xFF;  // a first extension that runs past the header
    for (int i = 0; i < (4 << 20) / 32; ++i) bytes.insert(bytes.end(), nearHeader.begin(), nearHeader.end());
    const std::string path = dir / "near.lzh";
    writeFile(path, bytes);

    ArchiveReader reader(path, ReadMode::Salvage);
    ASSERT_EQ(reader.members().size(), 1u);
    ASSERT_EQ(reader.damage().size(), 1u);
    EXPECT_NE(reader.damage()[0].message.find("no further member was searched for"), std::string::npos)
        << reader.damage()[0].message;
}
