// Damaged and lying archives give errors that name what is wrong: never a crash, a hang, or data
// passed off as sound.
#include "BgaTestSupport.h"

namespace bgatest {
namespace {

// Whether opening and checking the archive at `path` finds anything wrong; `members` gets how
// many members were listed.
bool damageFound(const std::string &path, std::size_t *members = nullptr) {
    // Damage can show in two ways, as an exception from opening or checking or as entries in the
    // list checkArchive returns. The count is stored before the check, but an exception from
    // either step sets it back to 0.
    try {
        ArchiveReader reader(path);
        if (members) *members = reader.members().size();
        return !checkArchive(reader, ExtractOptions{1, {}}).empty();
    } catch (const Error &) {
        if (members) *members = 0;
        return true;
    }
}

// Runs its tests once per compression method. SetUp writes a sound archive and keeps its bytes in
// `original`; a test alters a copy, writes it to `damaged` and reads that, so the reference stays
// intact.
class Damage : public ::testing::TestWithParam<Method> {
protected:
    void SetUp() override {
        WriterOptions options;
        options.method = GetParam();
        // The members returned carry the offsets of headers and data, which the tests use to aim
        // their damage.
        members = writeArchive(path, items, options);
        original = readFile(path);
    }
    ScratchDir dir{"mizuru-bga"};
    std::string path = dir / "small.bga";
    std::string damaged = dir / "damaged.bga";
    // Random bytes give compression nothing to save, which makes the second item the stored one.
    // The directory has no data, and "d/e.txt" puts a compressed member behind both.
    const std::vector<Item> items = {{"text.txt", textLike(3'000, 1)},
                                     {"stored.dat", randomBytes(200, 2)},
                                     {"d/", {}},
                                     {"d/e.txt", textLike(500, 3)}};
    std::vector<Member> members;
    Bytes original;
};

TEST_P(Damage, TruncationIsFoundExceptAtAMemberBoundary) {
    for (std::size_t length = 0; length < original.size(); ++length) {
        writeFile(damaged, Bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(length)));
        // Without an end marker, an archive cut between members is a shorter archive.
        std::size_t complete = 0;
        // A cut at 0 leaves an empty file, which counts as an archive with no members and no
        // damage.
        bool boundary = length == 0;
        for (const Member &m : members) {
            // If the first member ended at 100, a cut at 100 would be a boundary with one complete
            // member. A cut at 101 would still have one complete member, but the stray byte must
            // be reported.
            if (m.endOffset() <= length) ++complete;
            boundary = boundary || m.endOffset() == length;
        }
        std::size_t listed = 0;
        EXPECT_EQ(damageFound(damaged, &listed), !boundary) << "cut at " << length;
        // Away from a boundary the number listed depends on where reading gave up, so it is
        // compared only here.
        if (boundary) {
            EXPECT_EQ(listed, complete) << "cut at " << length;
        }
    }
}

TEST_P(Damage, ZeroFillAfterTheMembersEndsTheArchive) {
    // 28 zero bytes match a header's checksum; they are no member all the same.
    Bytes padded = original;
    padded.resize(original.size() + 100'000, 0);
    writeFile(damaged, padded);
    ArchiveReader reader(damaged);
    EXPECT_EQ(reader.members().size(), items.size());
    // The padding does not pass in silence: the members stay readable, and the reader notes the
    // zeros as a trailing problem.
    ASSERT_TRUE(reader.trailingProblem());
    EXPECT_EQ(reader.trailingProblem()->kind(), ErrorKind::HeaderChecksum);
}

TEST_P(Damage, FlippedBitIsFoundOrHarmless) {
    // Only a stored member's data has no check at all. Elsewhere a flipped bit is found, or it
    // changes nothing that is extracted (a gzip header's time, a bzip2 table entry no code
    // uses). The bit flipped is one the streams always use (Deflate fills bytes from the low
    // bit, bzip2 from the high bit).
    const uint8_t bit = GetParam() == Method::Gzip ? 0x01 : 0x80;
    // The data range is half open: the byte at endOffset() already belongs to the next header.
    auto inStoredData = [&](std::size_t offset) {
        for (const Member &m : members)
            if (m.stored && offset >= m.dataOffset && offset < m.endOffset()) return true;
        return false;
    };
    // Compares the count first, since the loop indexes both lists together. It does not catch
    // errors, so it is meant for archives that open and check without one.
    auto extractsAsBefore = [&] {
        ArchiveReader reader(damaged);
        if (reader.members().size() != items.size()) return false;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (reader.members()[i].name != items[i].name || extractBytes(reader, reader.members()[i]) != items[i].data)
                return false;
        return true;
    };
    for (std::size_t offset = 0; offset < original.size(); ++offset) {
        if (inStoredData(offset)) continue;
        // A fresh copy for each offset, so exactly one bit differs from the sound archive.
        Bytes bytes = original;
        bytes[offset] ^= bit;
        writeFile(damaged, bytes);
        // The order matters: the comparison runs only when no damage was found, so an archive that
        // cannot be opened does not throw out of the test here.
        EXPECT_TRUE(damageFound(damaged) || extractsAsBefore()) << "flipped at " << offset;
    }
}

TEST_P(Damage, RandomDamageGivesErrorsOrExactSizes) {
    // Fixed seeds, so a round named in a failure message can be run again with the same damage.
    std::mt19937 rng(GetParam() == Method::Gzip ? 101 : 202);
    for (int round = 0; round < 300; ++round) {
        // Rounds 9, 19 and so on up to 299 use pure noise of at most 3999 bytes; the others start
        // from the sound archive.
        Bytes bytes = round % 10 == 9 ? randomBytes(rng() % 4000, rng()) : original;
        // Overwrites up to seven bytes, possibly none, and a new byte may equal the old one. A
        // round may thus leave the archive sound, which the checks below allow.
        for (uint32_t n = rng() % 8; n > 0 && !bytes.empty(); --n)
            bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
        // About one round in four is also cut short, by at least one byte because the remainder is
        // below the size.
        if (rng() % 4 == 0 && !bytes.empty()) bytes.resize(rng() % bytes.size());
        writeFile(damaged, bytes);
        try {
            ArchiveReader reader(damaged);
            for (const Member &m : reader.members()) {
                // Caught per member, so one broken member does not keep the rest from being tried.
                // Only the size is compared, because damage to stored data goes unnoticed and the
                // content may differ.
                try {
                    EXPECT_EQ(extractBytes(reader, m).size(), m.isDirectory ? 0u : m.originalSize) << "round " << round;
                } catch (const Error &) {}
            }
            checkArchive(reader);
        } catch (const Error &) {
        } catch (const std::exception &e) {
            // Any other standard exception, such as a failed allocation for a size taken from a
            // damaged header, is a failure.
            ADD_FAILURE() << "round " << round << ": not an engine error: " << e.what();
        }
    }
}

TEST_P(Damage, SalvagingFindsTheMembersBehindABrokenHeader) {
    Bytes bytes = original;
    bytes[members[1].headerOffset] ^= 0x01;  // the second member's checksum
    writeFile(damaged, bytes);
    // The strict reader stops at the broken header and lists "text.txt" alone. Salvaging searches
    // on behind it and loses only "stored.dat".
    ArchiveReader strict(damaged);
    EXPECT_EQ(strict.members().size(), 1u);
    ArchiveReader salvaged(damaged, 0, ReadMode::Salvage);
    std::vector<std::string> names;
    for (const Member &m : salvaged.members()) names.push_back(m.name);
    EXPECT_EQ(names, (std::vector<std::string>{"text.txt", "d/", "d/e.txt"}));
    ASSERT_EQ(salvaged.damage().size(), 1u);
    EXPECT_EQ(salvaged.damage()[0].code(), MZ_ERROR_HEADER_CRC);
    // Index 2 here is item 3 of the original list, because the lost member moved the later ones up
    // by one.
    EXPECT_EQ(extractBytes(salvaged, salvaged.members()[2]), items[3].data);
}

TEST_P(Damage, TheSearchForAHeaderBehindDamageIsBounded) {
    // Behind the members, 4 MiB of near-headers: a method's tag every 8 bytes, names said to
    // be 128 KiB long, checksums that never match. Tried one by one they would read 64 GiB.
    Bytes bytes = original;
    bytes.resize(original.size() + (4 << 20), 0xFF);
    // The 4 MiB hold 524,288 slots of 8 bytes, and that many names of 128 KiB make the 64 GiB. The
    // tag fills the second half of a slot and the 0xFF bytes the first. Copying four bytes of
    // "BZ2" takes its closing zero along as part of the tag.
    for (std::size_t at = original.size(); at + 8 <= bytes.size(); at += 8)
        std::copy_n(GetParam() == Method::Gzip ? "GZIP" : "BZ2", 4, bytes.begin() + static_cast<long>(at) + 4);
    writeFile(damaged, bytes);
    ArchiveReader reader(damaged, 0, ReadMode::Salvage);
    EXPECT_EQ(reader.members().size(), items.size());
    ASSERT_EQ(reader.damage().size(), 1u);
    // Nothing readable follows the damage, so the message must not claim that reading was resumed.
    EXPECT_EQ(std::string(reader.damage()[0].what()).find("reading went on"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(BothMethods, Damage, ::testing::Values(Method::Gzip, Method::Bzip2),
                         [](const auto &info) { return info.param == Method::Gzip ? "Gzip" : "Bzip2"; });

// Headers that lie, assembled by hand.
class LyingHeader : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(dir / "text", textLike(20'000, 4));
        writeFile(dir / "zeros", Bytes(3'000'000, 0));
    }
    // The kind of the error extracting member `index` of `archive` gives.
    static ErrorKind extractError(const ArchiveReader &reader, std::size_t index) {
        // Only the engine's own errors are turned into a kind. An index out of range raises a
        // different exception, which escapes and fails the test.
        try {
            extractBytes(reader, reader.members().at(index));
        } catch (const Error &e) {
            return e.kind();
        }
        ADD_FAILURE() << "extracting succeeded";
        // Reached only after a failure is recorded; the callers expect other kinds, so their
        // comparison fails as well.
        return ErrorKind::Cancelled;
    }
    ScratchDir dir{"mizuru-bga"};
    std::string archive = dir / "lying.gza";
};

TEST_F(LyingHeader, OriginalSizeOffByOneEitherWay) {
    for (const char *payload : {"gzip", "bzip2", "raw"}) {
        for (const char *delta : {"ORIGINAL_DELTA=1", "ORIGINAL_DELTA=-1"}) {
            // appendAssembled adds to the end of the file, so the archive of the previous
            // combination has to go first.
            std::filesystem::remove(archive);
            // The zero byte of the tag is passed as a backslash and a 0, since a shell argument
            // cannot contain a real one.
            appendAssembled(archive, std::string(payload) == "bzip2" ? "BZ2\\0" : "GZIP",
                            std::string(payload) == "raw" ? 2 : 1, 0x20, payload, "", "a.txt", dir / "text", delta);
            ArchiveReader reader(archive);
            ASSERT_EQ(reader.members().size(), 1u);
            SCOPED_TRACE(std::string(payload) + " " + delta);
            if (std::string(payload) == "raw") {
                ASSERT_TRUE(reader.members()[0].problem);  // sizes of a stored member must agree
                EXPECT_EQ(reader.members()[0].problem->kind(), ErrorKind::HeaderBroken);
            } else {
                // For compressed data the lie shows only when the data is unpacked and its length
                // is known.
                EXPECT_EQ(extractError(reader, 0), ErrorKind::SizeMismatch);
            }
        }
    }
}

TEST_F(LyingHeader, CompressedSizeTooLargeSwallowsTheNextMember) {
    // Built alone first, just to learn its size. Adding that to the first member's compressed size
    // makes its data reach exactly to the end of the file, with the second member inside it.
    appendAssembled(archive, "GZIP", 1, 0x20, "gzip", "", "second.txt", dir / "text");
    const auto second = std::filesystem::file_size(archive);
    std::filesystem::remove(archive);
    appendAssembled(archive, "GZIP", 1, 0x20, "gzip", "", "first.txt", dir / "text",
                    "COMPRESSED_DELTA=" + std::to_string(second));
    appendAssembled(archive, "GZIP", 1, 0x20, "gzip", "", "second.txt", dir / "text");
    ArchiveReader reader(archive);
    ASSERT_EQ(reader.members().size(), 1u);
    EXPECT_EQ(extractError(reader, 0), ErrorKind::DataBroken);
}

TEST_F(LyingHeader, CompressedSizeTooSmallCutsTheDataAndLosesTheNextHeader) {
    // The reader looks for the next header five bytes too early, and the first member's data lacks
    // its last five bytes.
    appendAssembled(archive, "BZ2\\0", 1, 0x20, "bzip2", "", "first.txt", dir / "text", "COMPRESSED_DELTA=-5");
    appendAssembled(archive, "BZ2\\0", 1, 0x20, "bzip2", "", "second.txt", dir / "text");
    ArchiveReader reader(archive);
    ASSERT_EQ(reader.members().size(), 1u);
    // Where the next header should stand there are bytes of the first member's data: no header,
    // or one whose names would run past the end.
    ASSERT_TRUE(reader.trailingProblem());
    EXPECT_TRUE(reader.trailingProblem()->kind() == ErrorKind::HeaderChecksum ||
                reader.trailingProblem()->kind() == ErrorKind::Truncated);
    EXPECT_EQ(extractError(reader, 0), ErrorKind::DataBroken);
}

TEST_F(LyingHeader, CompressedSizePastTheEndOfTheFile) {
    // The size is beyond the signed 32-bit range but within the unsigned one. The member is still
    // listed, with its problem attached, instead of the whole archive being refused.
    appendAssembled(archive, "GZIP", 1, 0x20, "gzip", "", "a.txt", dir / "text", "COMPRESSED_DELTA=4000000000");
    ArchiveReader reader(archive);
    ASSERT_EQ(reader.members().size(), 1u);
    ASSERT_TRUE(reader.members()[0].problem);
    EXPECT_EQ(reader.members()[0].problem->kind(), ErrorKind::Truncated);
    EXPECT_FALSE(checkArchive(reader).empty());
}

TEST_F(LyingHeader, BadChecksumOnTheFirstOrALaterHeader) {
    // A bad first header means the file is no archive at all, so the constructor throws. The same
    // fault in a later header, tried below, leaves the members before it usable.
    appendAssembled(archive, "GZIP", 1, 0x20, "gzip", "", "a.txt", dir / "text", "CHECKSUM_DELTA=1");
    try {
        ArchiveReader reader(archive);
        ADD_FAILURE() << "opened an archive whose first header is bad";
    } catch (const Error &e) {
        EXPECT_EQ(e.kind(), ErrorKind::NotArchive);
        EXPECT_EQ(e.code(), MZ_ERROR_NOT_ARC_FILE);
    }
    EXPECT_FALSE(looksLikeArchive(archive));

    std::filesystem::remove(archive);
    appendAssembled(archive, "GZIP", 1, 0x20, "gzip", "", "a.txt", dir / "text");
    appendAssembled(archive, "GZIP", 1, 0x20, "gzip", "", "b.txt", dir / "text", "CHECKSUM_DELTA=-1");
    ArchiveReader reader(archive);
    ASSERT_EQ(reader.members().size(), 1u);
    EXPECT_EQ(extractBytes(reader, reader.members()[0]), readFile(dir / "text"));
    ASSERT_TRUE(reader.trailingProblem());
    EXPECT_EQ(reader.trailingProblem()->code(), MZ_ERROR_HEADER_CRC);
    // The one problem is the trailing header; "a.txt" itself adds none.
    EXPECT_EQ(checkArchive(reader).size(), 1u);
}

TEST_F(LyingHeader, DataExpandingFarBeyondTheOriginalSizeStopsThere) {
    // 3,000,000 zeros less 2,999,990 leaves a declared size of 10.
    appendAssembled(archive, "BZ2\\0", 1, 0x20, "bzip2", "", "bomb", dir / "zeros", "ORIGINAL_DELTA=-2999990");
    ArchiveReader reader(archive);
    ASSERT_EQ(reader.members().size(), 1u);
    EXPECT_EQ(reader.members()[0].originalSize, 10u);
    // Declared outside the try so that what arrived before the error can be counted: no more than
    // the 10 bytes declared, although the data would go on for millions.
    VectorSink sink;
    try {
        reader.extract(reader.members()[0], sink);
        ADD_FAILURE() << "extracting succeeded";
    } catch (const Error &e) {
        EXPECT_EQ(e.kind(), ErrorKind::SizeMismatch);
    }
    EXPECT_LE(sink.bytes.size(), 10u);
}

}  // namespace
}  // namespace bgatest
