// Damaged archives through the C entries: every member that can still be read is listed and
// extracted, the damaged ones are named, and the result is an error code (a warning for an
// archive that merely lacks its end marker).
#include <gtest/gtest.h>

#include <functional>

#include "plugins/lzh/Archive.h"
#include "support/ArchiverLibraryApi.h"
#include "tests/unlha32/UnlhaApi.h"

using namespace lzhtest;
using namespace unlhatest;
using Listing = mizuru::test_support::ArchiverLibraryApi::Listing;

namespace {

Listing listWithEnd(const std::string &archive) {
    static const mizuru::test_support::ArchiverLibraryApi lha("libunlha32.so", "Unlha");
    return lha.listWithEnd(archive);
}

const std::string kData = MIZURU_TEST_SOURCE_DIR "/tests/unlha32/data/";

std::vector<std::string> namesOf(const std::vector<MZ_INDIVIDUALINFO> &members) {
    std::vector<std::string> names;
    for (const auto &m : members) names.push_back(m.szFileName);
    return names;
}

std::string extractCommand(const char letter, const std::string &archive, const std::string &destination) {
    return std::string(1, letter) + " -+ \"" + archive + "\" \"" + destination + "/\"";
}

}  // namespace

// The eighteen members in front of a level-3 header that claims 4 GiB are listed and extracted,
// as bsdtar extracts them; the listing and the extraction end with the header's error.
TEST(UnlhaSalvage, MembersBeforeAnOversizedHeaderAreListedAndExtracted) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"bsdtar"}));
    ScratchDir dir;
    const std::string archive = kData + "oversize-header.lzh";
    const Listing listing = listWithEnd(archive);
    const std::vector<std::string> six = {"dir/", "dir2/", "dir2/symlink1", "dir2/symlink2", "file1", "file2"};
    std::vector<std::string> eighteen;
    for (int copy = 0; copy < 3; ++copy) eighteen.insert(eighteen.end(), six.begin(), six.end());
    const std::vector<std::string> names = namesOf(listing.members);
    ASSERT_GE(names.size(), 18u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 18), eighteen);
    EXPECT_EQ(listing.end, MZ_ERROR_HEADER_BROKEN);

    const auto r = unlha(extractCommand('x', archive, dir / "ours"));
    EXPECT_GE(r.code, 0x8000) << r.output;
    EXPECT_NE(r.output.find("broken header at offset 1185"), std::string::npos) << r.output;
    const RunResult peer =
        run("mkdir -p " + quote(dir / "peer") + " && bsdtar -xf " + quote(archive) + " -C " + quote(dir / "peer"));
    ASSERT_TRUE(fs::exists(dir / "peer/file2")) << peer.output;
    for (const char *file : {"file1", "file2"})
        EXPECT_EQ(readFile(dir / ("ours/" + std::string(file))), readFile(dir / ("peer/" + std::string(file)))) << file;
    EXPECT_EQ(readFile(dir / "ours/file1").size(), 60u);
    for (const char *link : {"dir2/symlink1", "dir2/symlink2"})
        EXPECT_EQ(fs::read_symlink(dir / ("ours/" + std::string(link))),
                  fs::read_symlink(dir / ("peer/" + std::string(link))))
            << link;
    EXPECT_TRUE(fs::is_directory(dir / "ours/dir"));
}

// A link whose name holds no target is named as damaged and skipped; the member behind it (an
// old level-0 header without a CRC field) is listed, extracted and read into memory.
TEST(UnlhaSalvage, AMemberBehindALinkWithoutTargetIsExtracted) {
    ScratchDir dir;
    const std::string archive = kData + "link-without-target.lzh";
    const Listing listing = listWithEnd(archive);
    ASSERT_EQ(namesOf(listing.members), (std::vector<std::string>{"bad_symlink", "second"}));
    const uint32_t badFlag = listing.members[0].uFlag, goodFlag = listing.members[1].uFlag;
    EXPECT_EQ(badFlag, uint32_t(MZ_ERROR_HEADER_BROKEN));
    EXPECT_EQ(goodFlag, 0u);
    EXPECT_EQ(listing.end, MZ_ERROR_HEADER_BROKEN);

    const auto r = unlha(extractCommand('x', archive, dir / "out"));
    EXPECT_EQ(r.code, MZ_ERROR_HEADER_BROKEN) << r.output;
    EXPECT_NE(r.output.find("bad_symlink"), std::string::npos) << r.output;
    EXPECT_EQ(readFile(dir / "out/second"),
              (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "out/bad_symlink")));

    char buffer[32] = {};
    uint32_t written = 0;
    const std::string text = " -+ \"" + archive + "\" \"second\"";
    EXPECT_EQ(UnlhaApi::get().extractMem(0, text.c_str(), buffer, sizeof buffer, nullptr, nullptr, &written), 0);
    EXPECT_EQ(std::string(buffer, written), "hello world");
}

// Damage to one member of three, or a cut, loses what it hits and nothing more: listing,
// extracting (x) and testing (t) all go on behind it and end with its code.
TEST(UnlhaSalvage, DamageInTheMiddleLosesOnlyWhatItHits) {
    ScratchDir dir;
    auto input = [&](const std::string &name) { return dir / ("in/" + name); };
    // b is stored (random bytes do not compress), so that damage to its data is a CRC error.
    writeFile(input("a.txt"), textLike(5000, 1));
    writeFile(input("b.txt"), randomBytes(5000, 2));
    writeFile(input("c.txt"), textLike(5000, 3));
    const std::string good = dir / "good.lzh";
    const auto packed = unlha("u -+ \"" + good + "\" \"" + (dir / "in") + "/\" a.txt b.txt c.txt");
    ASSERT_EQ(packed.code, 0) << packed.output;
    const std::vector<uint8_t> bytes = readFile(good);
    const mizuru::lzh::ArchiveReader reader(good);
    ASSERT_EQ(reader.members().size(), 3u);
    const mizuru::lzh::Member &b = reader.members()[1], &c = reader.members()[2];
    auto at = [](uint64_t offset) { return static_cast<std::size_t>(offset); };

    using Bytes = std::vector<uint8_t>;
    const struct {
        const char *what;
        std::function<void(Bytes &)> damage;
        std::vector<std::string> listed;
        int32_t listingEnd;
        std::vector<std::string> extracted;
        int32_t result;
    } cases[] = {
        {"b's header CRC",
         [&](Bytes &v) { v[at(b.headerOffset) + 27] ^= 0x5A; },
         {"a.txt", "c.txt"},
         MZ_ERROR_HEADER_CRC,
         {"a.txt", "c.txt"},
         MZ_ERROR_HEADER_CRC},
        {"b's method id",
         [&](Bytes &v) { std::fill_n(v.begin() + static_cast<long>(b.headerOffset) + 2, 5, 'X'); },
         {"a.txt", "c.txt"},
         MZ_ERROR_HEADER_BROKEN,
         {"a.txt", "c.txt"},
         MZ_ERROR_HEADER_BROKEN},
        {"b's data",
         [&](Bytes &v) { v[at(b.dataOffset() + b.compressedSize / 2)] ^= 0x5A; },
         {"a.txt", "b.txt", "c.txt"},
         -1,
         {"a.txt", "c.txt"},
         MZ_ERROR_FILE_CRC},
        {"cut inside c's data",
         [&](Bytes &v) { v.resize(at(c.dataOffset() + 10)); },
         {"a.txt", "b.txt", "c.txt"},
         MZ_ERROR_EOF,
         {"a.txt", "b.txt"},
         MZ_ERROR_EOF},
        {"cut inside c's header",
         [&](Bytes &v) { v.resize(at(c.headerOffset + 10)); },
         {"a.txt", "b.txt"},
         MZ_ERROR_EOF,
         {"a.txt", "b.txt"},
         MZ_ERROR_EOF},
        {"cut after c: no end marker",
         [&](Bytes &v) { v.pop_back(); },
         {"a.txt", "b.txt", "c.txt"},
         MZ_WARNING_NO_END_MARKER,
         {"a.txt", "b.txt", "c.txt"},
         MZ_WARNING_NO_END_MARKER},
    };
    int round = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes damaged = bytes;
        c.damage(damaged);
        const std::string archive = dir / "damaged.lzh";
        writeFile(archive, damaged);

        const Listing listing = listWithEnd(archive);
        EXPECT_EQ(namesOf(listing.members), c.listed);
        EXPECT_EQ(listing.end, c.listingEnd);

        const std::string out = dir / ("out" + std::to_string(round++));
        const auto x = unlha(extractCommand('x', archive, out));
        EXPECT_EQ(x.code, c.result) << x.output;
        for (const char *name : {"a.txt", "b.txt", "c.txt"}) {
            const bool expected = std::find(c.extracted.begin(), c.extracted.end(), name) != c.extracted.end();
            EXPECT_EQ(fs::exists(out + "/" + name), expected) << name << "\n" << x.output;
            if (expected) {
                EXPECT_EQ(readFile(out + "/" + name), readFile(input(name))) << name;
            }
        }
        const auto t = unlha("t -+ \"" + archive + "\"");
        EXPECT_EQ(t.code, c.result) << t.output;
    }
}
