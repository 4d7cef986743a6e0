// Corrupt, truncated and hostile input ends in an Error, never a crash, a hang, a huge
// allocation or output that passes for good.
#include <gtest/gtest.h>

#include "tests/arj/ArjTestSupport.h"

using namespace mizuru::arj;
using namespace arjtest;

namespace {

// A small archive written by arj: a compressed text, a stored random file, a directory.
std::vector<uint8_t> smallArchive(const ScratchDir &dir, const std::string &method) {
    const std::string src = dir / ("src" + method);
    materialise(src, {{"a.txt", textLike(3000, 21)}, {"dir", {}, true}, {"dir/b.bin", randomBytes(300, 22)}});
    const std::string archive = dir / ("small" + method + ".arj");
    arjAdd(src, archive, method + " -a1 -r", "'*'");
    return readFile(archive);
}

ErrorKind failureOf(const std::string &path) {
    try {
        readsCleanly(path);
    } catch (const Error &e) {
        return e.kind();
    }
    ADD_FAILURE() << path << " read cleanly";
    return ErrorKind::Read;
}

}  // namespace

TEST(ArjCorruption, EveryTruncationIsAnError) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"arj"}));
    ScratchDir dir;
    for (const std::string method : {"-m1", "-m4"}) {
        const auto full = smallArchive(dir, method);
        ASSERT_TRUE(readsCleanly(dir / ("small" + method + ".arj")));
        const std::string path = dir / "cut.arj";
        // The end marker is part of the archive: no shorter prefix is a whole archive.
        for (std::size_t size = 0; size < full.size(); ++size) {
            writeFile(path, std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(size)));
            EXPECT_THROW(readsCleanly(path), Error) << method << " cut at " << size;
        }
    }
}

TEST(ArjCorruption, ByteFlipsNeverCrashAndDamageIsCaught) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"arj"}));
    ScratchDir dir;
    for (const std::string method : {"-m1", "-m4"}) {
        const auto good = smallArchive(dir, method);
        const std::string path = dir / "flip.arj";
        std::mt19937 rng(7);
        int caught = 0;
        const int rounds = 400;
        for (int round = 0; round < rounds; ++round) {
            auto bad = good;
            bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
            writeFile(path, bad);
            try {
                readsCleanly(path);
            } catch (const Error &) {
                ++caught;
            }
        }
        // Every header byte is under a CRC-32 and so is all data; only the unused bits at the
        // end of a compressed stream may change unnoticed.
        EXPECT_GE(caught, rounds - 4) << method;
    }
}

TEST(ArjCorruption, HostileSizesAreNotTrusted) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"arj"}));
    ScratchDir dir;
    const auto good = smallArchive(dir, "-m1");
    const Block first = headerOf(dir / "small-m1.arj", good, "a.txt");
    const std::string path = dir / "sizes.arj";
    struct Case {
        const char *what;
        std::size_t field;  // offset in the basic header
        uint32_t value;
        ErrorKind expected;
    };
    const Case cases[] = {
        {"compressed size past the end", 12, 0xFFFFFFF0u, ErrorKind::Truncated},
        // The decoder stops at the end of the member's data instead of inventing output.
        {"original size of 4 GiB", 16, 0xFFFFFFFFu, ErrorKind::Truncated},
        {"original size one short", 16, 2999, ErrorKind::DataCrc},
    };
    for (const Case &c : cases) {
        auto bad = good;
        putU32(bad, first.basic + c.field, c.value);
        reseal(bad, first);
        writeFile(path, bad);
        EXPECT_EQ(failureOf(path), c.expected) << c.what;
    }
    // Without a new CRC the change is a header CRC error.
    auto unsealed = good;
    putU32(unsealed, first.basic + 16, 1);
    writeFile(path, unsealed);
    EXPECT_EQ(failureOf(path), ErrorKind::HeaderCrc);
}

TEST(ArjCorruption, AMatchBeyondTheWindowIsRefused) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"arj"}));
    ScratchDir dir;
    auto bytes = smallArchive(dir, "-m1");
    const Block first = headerOf(dir / "small-m1.arj", bytes, "a.txt");
    ASSERT_EQ(bytes[first.basic + 5], 1) << "a.txt is not packed with method 1";
    const std::size_t data = first.basic + first.size + 4 + 2;
    // One block whose trees each hold a single symbol: the literal/length tree length 3
    // (symbol 256), the position tree code 16, whose 15 extra bits 0 make a distance of
    // 32,769, beyond the 26,624-byte window.
    struct Bits {
        std::vector<uint8_t> &v;
        std::size_t bit;
        void put(int n, uint32_t value) {
            for (int i = n - 1; i >= 0; --i, ++bit) {
                const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
                if ((value >> i) & 1)
                    v[bit / 8] |= mask;
                else
                    v[bit / 8] &= static_cast<uint8_t>(~mask);
            }
        }
    } w{bytes, data * 8};
    w.put(16, 1);                        // block size
    w.put(5, 0), w.put(5, 0);            // pre-tree: one symbol
    w.put(9, 0), w.put(9, 256);          // literal/length tree: one symbol
    w.put(5, 0), w.put(5, 16);           // position tree: one symbol
    w.put(15, 0);                        // its extra bits
    putU32(bytes, first.basic + 16, 3);  // the one match is all the member holds
    reseal(bytes, first);
    const std::string path = dir / "far.arj";
    writeFile(path, bytes);
    ArchiveReader reader(path);
    try {
        reader.verify(*findMember(reader, "a.txt"));
        FAIL() << "accepted";
    } catch (const Error &e) {
        EXPECT_EQ(e.kind(), ErrorKind::BadData) << e.what();
        EXPECT_NE(std::string(e.what()).find("a.txt"), std::string::npos) << e.what();
    }
}

TEST(ArjCorruption, FilesThatAreNoArchive) {
    ScratchDir dir;
    // A lone id with a size, a header too large, random bytes, an empty file.
    const std::vector<std::vector<uint8_t>> cases = {
        {0x60, 0xEA, 0x20, 0x00, 0x01, 0x02},
        {0x60, 0xEA, 0x29, 0x0A},
        randomBytes(100000, 23),
        {},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string path = dir / ("no" + std::to_string(i));
        writeFile(path, cases[i]);
        EXPECT_FALSE(looksLikeArchive(path)) << i;
        EXPECT_EQ(failureOf(path), ErrorKind::NotAnArchive) << i;
    }
    EXPECT_EQ(failureOf(dir / "missing.arj"), ErrorKind::Open);
}
