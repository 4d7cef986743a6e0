// Hostile cabinets through libcab32's extraction: each gives an error code or a result that
// stays inside the destination, writes nothing outside it, leaves no partial file and never
// reports success for damaged data.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "support/ArchiverLibraryApi.h"
#include "support/HostileSandbox.h"
#include "tests/cab/CabTestSupport.h"

namespace {

namespace fs = std::filesystem;
using cabtest::DataBlock;
using cabtest::FileEntry;
using mizuru::test_support::ArchiverLibraryApi;
using mizuru::test_support::HostileCase;
using mizuru::test_support::HostileSandbox;

// The function-local static is built on the first call and then shared, so both tests run against
// one loaded library and nothing is loaded before a test asks for it.
const ArchiverLibraryApi &cab32() {
    static const ArchiverLibraryApi api("libcab32.so", "Cab");
    return api;
}

// A stored folder holding the files one after another.
std::string storedCabinet(const std::vector<std::pair<std::string, std::string>> &files) {
    // The contents are joined in the order of the entries, because each file is found in the
    // folder by its position. The single block declares exactly as many bytes as it carries, so a
    // row built this way is hostile only through its names.
    std::string data;
    for (const auto &file : files) data += file.second;
    return cabtest::handMadeCabinet(files, {{data, static_cast<uint32_t>(data.size()), 0}}, 0);
}

// A named empty map lets a row say that no file is expected, and keeps that apart from the bare {}
// that leaves out the setup step.
const std::map<std::string, std::string> kNothing = {};

// Both paths are quoted so that a blank in the sandbox's path does not split them. Extra switches
// go before the archive; with none, two blanks stand there: -x -o  "archive" "destination".
std::string extractCommand(const std::string &archive, const HostileSandbox &box, const std::string &switches = "") {
    return "-x -o " + switches + " \"" + archive + "\" \"" + box.baseDirectory() + "\"";
}

}  // namespace

TEST(CabHostile, EachCabinetGivesACodeOrAContainedResult) {
    // A row reads: label, builder of the cabinet's bytes, accepted codes, files expected in the
    // destination, then optionally a step that prepares the sandbox and a text the output must
    // hold. Where several codes are listed, one of them is enough.
    const std::vector<HostileCase> cases = {
        {"a name climbing out with ..",
         [](const HostileSandbox &) {
             // The harmless member comes first and must still be there afterwards: refusing the
             // second name does not undo what was already extracted.
             return storedCabinet({{"ok.txt", "fine"}, {"..\\escaped.txt", "evil"}});
         },
         {MZ_ERROR_UNSAFE_PATH},
         {{"ok.txt", "fine"}}},
        {"an absolute name pointing beside the destination: extracted inside, its root removed",
         [](const HostileSandbox &box) {
             // The path depends on the sandbox, which is why builders receive it. The expected
             // files list only ok.txt; the rooted member is covered by the message text.
             return storedCabinet({{"ok.txt", "fine"}, {(box.root() / "abs.txt").string(), "rooted"}});
         },
         {MZ_OK},
         {{"ok.txt", "fine"}},
         {},
         "removed from the name"},
        {"a member below an existing link that points out",
         [](const HostileSandbox &) {
             // The name itself has no "..", so checking the text alone would pass it. Only the
             // link lnk, which leads to ../outside, makes it escape.
             return storedCabinet({{"lnk\\planted.txt", "evil"}});
         },
         {MZ_ERROR_UNSAFE_PATH},
         kNothing,
         [](const HostileSandbox &box) { fs::create_directory_symlink("../outside", box.destination() + "/lnk"); }},
        {"a file over an existing link that points out",
         [](const HostileSandbox &) {
             // Here the link is the last part of the path, not a folder on the way. The run
             // succeeds with the member's data under that name, and victim.txt must not be written
             // through the link.
             return storedCabinet({{"out-link", "member data"}});
         },
         {MZ_OK},
         {{"out-link", "member data"}},
         [](const HostileSandbox &box) {
             // A relative link target is resolved from the directory that holds the link, so this
             // one leads to the outside directory next to the destination.
             fs::create_symlink("../outside/victim.txt", box.destination() + "/out-link");
         }},
        {"control bytes and a line break in a name",
         [](const HostileSandbox &) {
             return storedCabinet({{"ctl\x01\x1b[2J\nname.txt", "odd"}});
         },
         {MZ_OK},
         {{"ctl\x01\x1b[2J\nname.txt", "odd"}}},
        {"a name longer than cabinets hold (300 bytes)",
         [](const HostileSandbox &) {
             return storedCabinet({{std::string(300, 'n'), "long"}});
         },
         {MZ_ERROR_HEADER_BROKEN, MZ_ERROR_LONG_FILE_NAME},
         kNothing},
        {"one name twice",
         [](const HostileSandbox &) {
             // The first file must keep its content: the second entry is refused and does not
             // replace it.
             return storedCabinet({{"dup.txt", "first"}, {"dup.txt", "second"}});
         },
         {MZ_ERROR_SAME_NAME},
         {{"dup.txt", "first"}}},
        {"a member reaching past the folder's data",
         [](const HostileSandbox &) {
             // The entry asks for bytes 0 to 99 of a folder that holds 60, so 40 are lacking. The
             // vector type is spelled out because handMadeCabinet also takes pairs of name and
             // content.
             return cabtest::handMadeCabinet(std::vector<FileEntry>{{"past.txt", 0, 100}},
                                             {{std::string(60, 'x'), 60, 0}}, 0);
         },
         {MZ_ERROR_EOF},
         kNothing,
         {},
         "past.txt"},
        {"a block that holds more than it declares",
         [](const HostileSandbox &) {
             // The file wants 50 bytes and the block declares 50, so those two agree; only the 100
             // bytes of payload give the damage away.
             return cabtest::handMadeCabinet(std::vector<FileEntry>{{"more.txt", 0, 50}},
                                             {{std::string(100, 'x'), 50, 0}}, 0);
         },
         {MZ_ERROR_HUFFMAN_CODE, MZ_ERROR_FILE_CRC, MZ_ERROR_HEADER_BROKEN},
         kNothing,
         {},
         "more.txt"},
        {"a block whose checksum does not match",
         [](const HostileSandbox &) {
             // All three sizes are 10, which leaves the checksum as the only thing that can fail.
             return cabtest::handMadeCabinet(std::vector<FileEntry>{{"sum.txt", 0, 10}},
                                             {{"0123456789", 10, 0x12345678}}, 0);
         },
         {MZ_ERROR_FILE_CRC},
         kNothing,
         {},
         "sum.txt"},
    };
    mizuru::test_support::expectEveryRowContained(cases, "hostile.cab",
                                                  [](const std::string &archive, const HostileSandbox &box) {
                                                      const auto r = cab32().run(extractCommand(archive, box));
                                                      return mizuru::test_support::HostileOutcome{r.code, r.output};
                                                  });
}

// Cut at every header boundary (the cabinet header, the folder, each file entry, each data
// block) and inside each: never success, nothing outside, no partial file.
TEST(CabHostile, TruncationAtEveryHeaderBoundaryIsAnError) {
    const std::vector<std::pair<std::string, std::string>> files = {{"a.txt", cabtest::textData(40000, 1)},
                                                                    {"sub\\b.bin", cabtest::randomData(30000, 2)}};
    std::string data = files[0].second + files[1].second;
    const std::vector<DataBlock> blocks = {{data.substr(0, 32768), 32768, 0},
                                           {data.substr(32768), uint32_t(data.size() - 32768), 0}};
    const std::string bytes = cabtest::handMadeCabinet(files, blocks, 0);
    std::set<std::size_t> boundaries = {36, 44};  // after the header, after the folder
    std::size_t at = 44;
    // The insert argument advances the position and records it in one step. An entry takes 16
    // fixed bytes, the name and its closing zero: a.txt ends at 44 + 16 + 5 + 1 = 66, sub\b.bin at
    // 66 + 16 + 9 + 1 = 92.
    for (const auto &file : files) boundaries.insert(at += 16 + file.first.size() + 1);
    // A block has 8 bytes of header before its payload, so the first one ends at 92 + 8 + 32768 =
    // 32868.
    for (const DataBlock &block : blocks) boundaries.insert(at += 8 + block.payload.size());
    std::set<std::size_t> cuts;
    // Each boundary gives three cuts: one byte short of it, right on it, and 4 bytes into what
    // follows. Boundary 36 gives 35, 36 and 40.
    for (std::size_t boundary : boundaries)
        for (std::size_t cut : {boundary - 1, boundary, boundary + 4}) cuts.insert(cut);
    for (std::size_t cut : cuts) {
        // The last boundary is the end of the cabinet. A cut there or beyond would leave the file
        // whole, and extracting it would rightly succeed.
        if (cut >= bytes.size()) continue;
        SCOPED_TRACE("cut at " + std::to_string(cut));
        // A new sandbox for each cut keeps the remains of one run from being counted against the
        // next.
        HostileSandbox box;
        const std::string archive = box.writeArchive("cut.cab", bytes.substr(0, cut));
        const auto r = cab32().run(extractCommand(archive, box));
        // Codes from 0x8000 up are errors. A lower code, 0 or a warning, would mean the damage was
        // not reported as a failure.
        EXPECT_GE(r.code, 0x8000) << r.output;
        EXPECT_TRUE(box.outsideUnchanged());
        EXPECT_EQ(box.leftovers(), std::vector<std::string>{});
    }
}

// A member that claims 4 GiB of a folder of 128 KiB: stopped before its first byte (the engine's
// tests show a folder shared by many members stopped as the sizes add up). --no-expansion-limit
// lifts the limit: the member then fails where its folder ends. ExtractMem is bounded by its
// buffer.
TEST(CabHostile, AnArchiveThatExpandsBeyondTheLimitIsStopped) {
    HostileSandbox box;
    const std::string zeros(32768, '\0');
    // Four blocks of 32768 bytes make 131072, while the entry claims 4294967295, the largest size
    // 32 bits can hold.
    const std::string claims =
        box.writeArchive("claims.cab", cabtest::handMadeCabinet(std::vector<FileEntry>{{"claims.bin", 0, 0xFFFFFFFFu}},
                                                                std::vector<DataBlock>(4, {zeros, 32768, 0}), 0));
    auto r = cab32().run(extractCommand(claims, box));
    // The message must name both the member and the switch that lifts the limit, so that a user
    // with a genuine archive knows how to go on.
    EXPECT_EQ(r.code, MZ_ERROR_EXPANSION_LIMIT) << r.output;
    EXPECT_NE(r.output.find("claims.bin"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("--no-expansion-limit"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(box.destination() + "/claims.bin"));
    r = cab32().run(extractCommand(claims, box, "--no-expansion-limit"));
    EXPECT_EQ(r.code, MZ_ERROR_EOF) << r.output;
    EXPECT_FALSE(fs::exists(box.destination() + "/claims.bin"));
    EXPECT_EQ(box.leftovers(), std::vector<std::string>{});

    // The buffer's 65536 bytes are fewer than both the claimed size and the folder's real 131072.
    std::string buffer(1 << 16, '\0');
    uint32_t written = 0;
    const std::string memText = "\"" + claims + "\" \"claims.bin\"";
    // The code has to be the one for the buffer, not MZ_ERROR_EXPANSION_LIMIT: in memory the
    // caller's size is the bound that counts.
    EXPECT_EQ(
        cab32().extractMem(0, memText.c_str(), buffer.data(), uint32_t(buffer.size()), nullptr, nullptr, &written),
        MZ_ERROR_BUFFER_TOO_SMALL);
}
