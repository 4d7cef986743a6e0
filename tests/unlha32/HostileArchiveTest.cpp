// Hostile LZH archives through libunlha32's extraction: each gives an error code or a result
// that stays inside the destination, writes nothing outside it, leaves no partial file and
// never reports success for damaged data.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "plugins/lzh/Archive.h"
#include "support/HostileSandbox.h"
#include "tests/unlha32/UnlhaApi.h"

using namespace lzhtest;
using namespace unlhatest;
using mizuru::test_support::HostileCase;
using mizuru::test_support::HostileSandbox;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes stored(const std::string &name, const std::string &data) { return level2Member("-lh0-", {{0x01, name}}, data); }

Bytes linkMember(const std::string &name, const std::string &target) {
    return level2Member("-lhd-", {{0x01, name + "|" + target}, {0x50, unixModePayload(0120777)}});
}

// The members one after another, then the end marker.
std::string archiveOf(const std::vector<Bytes> &members) {
    std::string bytes;
    for (const Bytes &member : members) bytes.append(member.begin(), member.end());
    return bytes + '\0';
}

// An archive of one member as our writer packs it with -lh5-; `change` may alter its header
// (whose CRC is made right again) or its data.
std::string packed(const std::string &name, const std::vector<uint8_t> &content,
                   const std::function<void(Bytes &, const mizuru::lzh::Member &)> &change = {}) {
    ScratchDir dir;
    const std::string path = dir / "packed.lzh";
    {
        mizuru::lzh::OutputFile out(path);
        mizuru::lzh::ArchiveWriter writer(out);
        mizuru::lzh::MemorySource source(content.data(), content.size());
        writer.addFile({name, 1700000000, 0100644, content.size()}, source, mizuru::lzh::Method::Lh5);
        writer.finish();
    }
    Bytes bytes = readFile(path);
    if (change) {
        mizuru::lzh::ArchiveReader reader(path);
        change(bytes, reader.members().front());
        resealLevel2Header(bytes, 0);
    }
    return std::string(bytes.begin(), bytes.end());
}

void put32(Bytes &bytes, std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The destination stays empty.
const std::map<std::string, std::string> kNothing = {};

}  // namespace

TEST(UnlhaHostile, EachArchiveGivesACodeOrAContainedResult) {
    const std::vector<uint8_t> content = textLike(20000, 7);
    const std::vector<HostileCase> cases = {
        {"a name climbing out with ..",
         [](const HostileSandbox &) {
             return archiveOf({stored("ok.txt", "fine"), stored("../escaped.txt", "evil")});
         },
         {MZ_ERROR_UNSAFE_PATH},
         {{"ok.txt", "fine"}}},
        {"an absolute name pointing beside the destination: extracted inside, its root removed",
         [](const HostileSandbox &box) {
             return archiveOf({stored("ok.txt", "fine"), stored((box.root() / "abs.txt").string(), "rooted")});
         },
         {MZ_OK},
         {{"ok.txt", "fine"}},
         {},
         "removed from the name"},
        {"a link pointing out, then a file written through it",
         [](const HostileSandbox &) {
             return archiveOf({linkMember("lnk", "../outside"), stored("lnk/planted.txt", "evil")});
         },
         {MZ_ERROR_UNSAFE_PATH},
         {{"lnk/planted.txt", "evil"}}},
        {"a link over an existing file, pointing out",
         [](const HostileSandbox &) { return archiveOf({linkMember("mine.txt", "../outside/victim.txt")}); },
         {MZ_ERROR_UNSAFE_PATH},
         {{"mine.txt", "the user's"}},
         [](const HostileSandbox &box) { std::ofstream(box.destination() + "/mine.txt") << "the user's"; }},
        {"a file over an existing link that points out",
         [](const HostileSandbox &) { return archiveOf({stored("out-link", "member data")}); },
         {MZ_OK},
         {{"out-link", "member data"}},
         [](const HostileSandbox &box) {
             fs::create_symlink("../outside/victim.txt", box.destination() + "/out-link");
         }},
        {"control bytes and a line break in a name",
         [](const HostileSandbox &) { return archiveOf({stored("ctl\x01\x1b[2J\nname.txt", "odd")}); },
         {MZ_OK},
         {{"ctl\x01\x1b[2J\nname.txt", "odd"}}},
        {"a component of 300 bytes",
         [](const HostileSandbox &) {
             return archiveOf({stored("ok.txt", "fine"), stored(std::string(300, 'n'), "long")});
         },
         {MZ_ERROR_LONG_FILE_NAME},
         {{"ok.txt", "fine"}}},
        {"a name of 4,200 bytes",
         [](const HostileSandbox &) {
             std::string name;
             for (int i = 0; i < 21; ++i) name += std::string(199, 'd') + "/";
             return archiveOf({stored(name + "deep.txt", "deep"), stored("ok.txt", "fine")});
         },
         {MZ_OK},
         {{"ok.txt", "fine"}}},  // made inside the destination, component by component
        {"one name twice",
         [](const HostileSandbox &) {
             return archiveOf({stored("dup.txt", "first"), stored("dup.txt", "second")});
         },
         {MZ_ERROR_SAME_NAME},
         {{"dup.txt", "first"}}},
        {"an original size smaller than the data",
         [&content](const HostileSandbox &) {
             return packed("small.txt", content,
                           [](Bytes &b, const auto &m) { put32(b, 11, uint32_t(m.originalSize / 2)); });
         },
         {MZ_ERROR_FILE_CRC},
         kNothing,
         {},
         "small.txt"},
        {"an original size larger than the data",
         [&content](const HostileSandbox &) {
             return packed("large.txt", content,
                           [](Bytes &b, const auto &m) { put32(b, 11, uint32_t(m.originalSize * 2)); });
         },
         {MZ_ERROR_EOF, MZ_ERROR_HUFFMAN_CODE, MZ_ERROR_FILE_CRC},
         kNothing,
         {},
         "large.txt"},
        {"stored sizes that differ",
         [](const HostileSandbox &) {
             Bytes member = stored("stored.txt", "0123456789");
             put32(member, 11, 4);
             resealLevel2Header(member, 0);
             return archiveOf({member});
         },
         {MZ_ERROR_HEADER_BROKEN},
         kNothing,
         {},
         "stored.txt"},
        {"a CRC that does not match the data",
         [](const HostileSandbox &) {
             Bytes member = stored("crc.txt", "0123456789");
             member[member.size() - 1] ^= 0x20;
             return archiveOf({member});
         },
         {MZ_ERROR_FILE_CRC},
         kNothing,
         {},
         "crc.txt"},
    };
    mizuru::test_support::expectEveryRowContained(
        cases, "hostile.lzh", [](const std::string &archive, const HostileSandbox &box) {
            // -c1 replaces whatever stands in the destination: the riskiest way to extract.
            const auto r = unlha("x -+ -c1 \"" + archive + "\" \"" + box.baseDirectory() + "\"");
            return mizuru::test_support::HostileOutcome{r.code, r.output};
        });
}

// Cut at every header boundary of a three-member archive (a file, a directory, a packed file),
// and inside each header and each member's data: never success, nothing outside, no partial
// file. A cut exactly behind a member loses only the end marker; the tests of damaged archives
// deal with that one.
TEST(UnlhaHostile, TruncationAtEveryHeaderBoundaryIsAnError) {
    ScratchDir dir;
    const std::string whole = dir / "whole.lzh";
    {
        mizuru::lzh::OutputFile out(whole);
        mizuru::lzh::ArchiveWriter writer(out);
        const std::vector<uint8_t> a = textLike(5000, 1), b = randomBytes(3000, 2);
        mizuru::lzh::MemorySource first(a.data(), a.size()), second(b.data(), b.size());
        writer.addFile({"a.txt", 1700000000, 0100644, a.size()}, first, mizuru::lzh::Method::Lh5);
        writer.addDirectory({"sub", 1700000000, 040755});
        writer.addFile({"sub/b.bin", 1700000000, 0100644, b.size()}, second, mizuru::lzh::Method::Store);
        writer.finish();
    }
    const Bytes bytes = readFile(whole);
    std::set<std::size_t> cuts, memberEnds;
    const mizuru::lzh::ArchiveReader reader(whole);
    for (const auto &m : reader.members()) {
        for (std::size_t at : {m.headerOffset, m.headerOffset + 1, m.headerOffset + 21, m.dataOffset() - 1,
                               m.dataOffset(), m.dataOffset() + m.compressedSize / 2})
            cuts.insert(static_cast<std::size_t>(at));
        memberEnds.insert(static_cast<std::size_t>(m.endOffset()));
    }
    for (std::size_t cut : cuts) {
        if (cut == 0 || memberEnds.count(cut)) continue;
        SCOPED_TRACE("cut at " + std::to_string(cut));
        HostileSandbox box;
        const std::string archive = box.writeArchive("cut.lzh", std::string(bytes.begin(), bytes.begin() + long(cut)));
        const auto r = unlha("x -+ \"" + archive + "\" \"" + box.baseDirectory() + "\"");
        EXPECT_GE(r.code, 0x8000) << r.output;
        EXPECT_TRUE(box.outsideUnchanged());
        EXPECT_EQ(box.leftovers(), std::vector<std::string>{});
    }
}

// 8,641 bytes that decode to 1.5 GiB of zeros (tests/unlha32/data/README.md): stopped before its
// first byte. The switch lifts the limit: the same member, cut short, then fails on its data.
TEST(UnlhaHostile, AnArchiveThatExpandsBeyondTheLimitIsStopped) {
    const std::string bomb = MIZURU_TEST_SOURCE_DIR "/tests/unlha32/data/zeros-1536m.lzh";
    HostileSandbox box;
    auto r = unlha("x -+ \"" + bomb + "\" \"" + box.baseDirectory() + "\"");
    EXPECT_EQ(r.code, MZ_ERROR_EXPANSION_LIMIT) << r.output;
    EXPECT_NE(r.output.find("zeros.bin"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("--no-expansion-limit"), std::string::npos) << r.output;
    EXPECT_EQ(box.destinationTree(), (std::map<std::string, std::string>{}));

    std::vector<uint8_t> buffer(1 << 20);
    uint32_t written = 0;
    const std::string memText = "\"" + bomb + "\" \"zeros.bin\"";
    EXPECT_EQ(UnlhaApi::get().extractMem(0, memText.c_str(), buffer.data(), uint32_t(buffer.size()), nullptr, nullptr,
                                         &written),
              MZ_ERROR_BUFFER_TOO_SMALL)
        << "a buffer bounds ExtractMem: 1 MiB of the member, then too small";

    // A member that claims 2 GiB but holds 20,000 bytes: refused as the bomb is, and with the
    // switch decoded until its data runs out.
    const std::string claims = box.writeArchive(
        "claims.lzh",
        packed("claims.txt", textLike(20000, 3), [](Bytes &b, const auto &) { put32(b, 11, 0x80000000u); }));
    r = unlha("x -+ \"" + claims + "\" \"" + box.baseDirectory() + "\"");
    EXPECT_EQ(r.code, MZ_ERROR_EXPANSION_LIMIT) << r.output;
    r = unlha("x -+ --no-expansion-limit \"" + claims + "\" \"" + box.baseDirectory() + "\"");
    EXPECT_TRUE(r.code == MZ_ERROR_EOF || r.code == MZ_ERROR_HUFFMAN_CODE) << std::hex << r.code << ": " << r.output;
    EXPECT_EQ(box.destinationTree(), (std::map<std::string, std::string>{}));

    // The road the manual gives: mizuru-arc passes the switch in the component's UserOptions.
    const std::string arc =
        quote(MIZURU_TEST_BINARY_DIR "/stage/bin/mizuru-arc") + " extract -C " + quote(box.baseDirectory());
    RunResult cli = run(arc + " " + quote(bomb));
    EXPECT_EQ(cli.status, 1) << cli.output;
    EXPECT_NE(cli.output.find("32845"), std::string::npos) << cli.output;
    cli = run(arc + " -o UserOptions=--no-expansion-limit " + quote(claims));
    EXPECT_EQ(cli.status, 1) << cli.output;
    EXPECT_EQ(cli.output.find("32845"), std::string::npos) << cli.output;
}
