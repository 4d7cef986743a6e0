// The CAB engine against real cabinets and the peer tools (cabextract, 7z, gcab).
#include <fcntl.h>
#include <sys/stat.h>

#include "plugins/cab/CabExtract.h"
#include "plugins/cab/CabReader.h"
#include "plugins/cab/CabWriter.h"
#include "tests/cab/CabTestSupport.h"

namespace cab = mizuru::cab;
using cabtest::ScratchDir;

namespace {

std::vector<cab::PackEntry> entriesFor(const cabtest::fs::path &root,
                                       const std::map<std::string, std::string> &corpus) {
    std::vector<cab::PackEntry> entries;
    for (const auto &[name, bytes] : corpus) entries.push_back({name, (root / name).string()});
    return entries;
}

std::map<std::string, std::string> extractAllWithEngine(const std::string &archive, const cabtest::fs::path &out) {
    cab::Cabinet cabinet(archive);
    const auto report = cab::extractMembers(cabinet, out.string(), {});
    EXPECT_TRUE(report.refused.empty());
    return cabtest::readTree(out);
}

struct MethodCase {
    cab::Method method;
    const char *name;
};

class WrittenCabinet : public ::testing::TestWithParam<MethodCase> {};

// What we write, every peer (cabextract, 7z, gcab, bsdtar) reads back byte for byte; the
// listing shows what was packed.
TEST_P(WrittenCabinet, PassesPeerToolsAndExtractsIdentically) {
    CABTEST_REQUIRE_TOOL("cabextract");
    CABTEST_REQUIRE_TOOL("7z");
    CABTEST_REQUIRE_TOOL("gcab");
    CABTEST_REQUIRE_TOOL("bsdtar");
    ScratchDir dir;
    const auto corpus = cabtest::sampleCorpus();
    cabtest::writeCorpus(dir.path() / "src", corpus);
    ::chmod((dir.path() / "src/one.bin").c_str(), 0555);  // read-only and executable
    const std::string archive = dir / "out.cab";
    cab::PackOptions options;
    options.method = GetParam().method;
    const auto result = cab::packCabinet(archive, entriesFor(dir.path() / "src", corpus), options);
    EXPECT_EQ(result.added.size(), corpus.size());

    auto check = cabtest::run("cabextract -t " + cabtest::quote(archive));
    EXPECT_EQ(check.status, 0) << check.output;
    check = cabtest::run("7z t " + cabtest::quote(archive));
    EXPECT_EQ(check.status, 0) << check.output;
    check = cabtest::run("gcab -t " + cabtest::quote(archive));
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_NE(check.output.find("sub\\deeper\\nested.txt"), std::string::npos) << check.output;

    auto peer =
        cabtest::run("cabextract -q -d " + cabtest::quote(dir / "by-cabextract") + " " + cabtest::quote(archive));
    EXPECT_EQ(peer.status, 0) << peer.output;
    EXPECT_EQ(cabtest::readTree(dir.path() / "by-cabextract"), corpus);
    peer = cabtest::run("7z x -y -o" + cabtest::quote(dir / "by-7z") + " " + cabtest::quote(archive));
    EXPECT_EQ(peer.status, 0) << peer.output;
    EXPECT_EQ(cabtest::readTree(dir.path() / "by-7z"), corpus);
    peer = cabtest::run("gcab -x -C " + cabtest::quote(dir / "by-gcab") + " " + cabtest::quote(archive));
    EXPECT_EQ(peer.status, 0) << peer.output;
    EXPECT_EQ(cabtest::readTree(dir.path() / "by-gcab"), corpus);
    // bsdtar converts names to the locale's charset: give it a UTF-8 one.
    cabtest::fs::create_directories(dir.path() / "by-bsdtar");
    peer = cabtest::run("LC_ALL=C.UTF-8 bsdtar -xf " + cabtest::quote(archive) + " -C " +
                        cabtest::quote(dir / "by-bsdtar"));
    EXPECT_EQ(peer.status, 0) << peer.output;
    EXPECT_EQ(cabtest::readTree(dir.path() / "by-bsdtar"), corpus);

    EXPECT_EQ(extractAllWithEngine(archive, dir.path() / "by-engine"), corpus);
    struct stat source {
    }, extracted{};
    ASSERT_EQ(::stat((dir.path() / "src/text.txt").c_str(), &source), 0);
    ASSERT_EQ(::stat((dir.path() / "by-engine/text.txt").c_str(), &extracted), 0);
    EXPECT_LE(std::llabs(static_cast<long long>(source.st_mtime - extracted.st_mtime)), 2);
    ASSERT_EQ(::stat((dir.path() / "by-engine/one.bin").c_str(), &extracted), 0);
    EXPECT_FALSE(extracted.st_mode & S_IWUSR);
    EXPECT_TRUE(extracted.st_mode & S_IXUSR);

    cab::Cabinet cabinet(archive);
    std::map<std::string, const cab::Member *> byName;
    for (const auto &member : cabinet.members()) byName[member.name] = &member;
    ASSERT_EQ(byName.size(), corpus.size());
    const cab::Member &text = *byName.at("text.txt");
    EXPECT_EQ(text.size, 150000u);
    EXPECT_EQ(text.method, GetParam().method);
    EXPECT_EQ(std::string(cab::methodName(text.method)), GetParam().name);
    if (GetParam().method == cab::Method::MsZip) {
        EXPECT_LT(text.compressedSize, text.size / 2);
    }
    EXPECT_TRUE(byName.at("日本語/メモ.txt")->attributes & cab::kAttrUtf8Name);
    EXPECT_TRUE(byName.at("one.bin")->attributes & cab::kAttrReadOnly);
    EXPECT_NO_THROW(cab::checkCabinet(archive, cab::CheckDepth::Data, false));
}

INSTANTIATE_TEST_SUITE_P(Methods, WrittenCabinet,
                         ::testing::Values(MethodCase{cab::Method::MsZip, "mszip"},
                                           MethodCase{cab::Method::Stored, "stored"}),
                         [](const auto &info) { return std::string(info.param.name); });

// Megabytes of incompressible data fill the writer's buffers in uneven pieces: every
// block must still reach the file (a buffered stream once lost some of them).
TEST(WrittenCabinetLarge, IncompressibleMegabytesStayWhole) {
    CABTEST_REQUIRE_TOOL("cabextract");
    ScratchDir dir;
    const std::map<std::string, std::string> corpus = {{"noise.bin", cabtest::randomData(4 << 20, 12)},
                                                       {"text.txt", cabtest::textData(1 << 20, 13)}};
    cabtest::writeCorpus(dir.path() / "src", corpus);
    const std::string archive = dir / "big.cab";
    cab::packCabinet(archive, entriesFor(dir.path() / "src", corpus), {});
    const auto peer = cabtest::run("cabextract -q -d " + cabtest::quote(dir / "out") + " " + cabtest::quote(archive));
    EXPECT_EQ(peer.status, 0) << peer.output;
    EXPECT_TRUE(cabtest::readTree(dir.path() / "out") == corpus);  // megabytes: no dump on failure
}

// Cabinets that gcab writes (stored and MSZIP) read back byte for byte.
TEST(ReadingPeerCabinets, GcabStoredAndMsZip) {
    CABTEST_REQUIRE_TOOL("gcab");
    for (const std::string flags : {"-c", "-c -z"}) {
        SCOPED_TRACE(flags);
        ScratchDir dir;
        const auto corpus = cabtest::sampleCorpus();
        cabtest::writeCorpus(dir.path() / "src", corpus);
        std::string names;
        for (const auto &[name, bytes] : corpus) names += " " + cabtest::quote(name);
        const auto made =
            cabtest::run("cd " + cabtest::quote(dir / "src") + " && gcab " + flags + " ../peer.cab" + names);
        ASSERT_EQ(made.status, 0) << made.output;
        EXPECT_EQ(extractAllWithEngine(dir / "peer.cab", dir.path() / "out"), corpus);
        EXPECT_NO_THROW(cab::checkCabinet(dir / "peer.cab", cab::CheckDepth::Data, false));
    }
}

// An LZX cabinet (typeCompress 0x0F03, window 2^15) whose stream is one LZX "uncompressed"
// block: a 32-bit header (no E8 translation, block type 3, 24-bit size, padding), R0-R2, the
// raw bytes. No tool here writes LZX, so the test makes it; block checksums are 0 ("none").
std::string lzxCabinet(const std::vector<std::pair<std::string, std::string>> &files) {
    auto le16 = [](uint32_t v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; };
    auto le32 = [&](uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); };
    std::string data;
    for (const auto &file : files) data += file.second;
    const uint32_t size = static_cast<uint32_t>(data.size());
    // Bits, most significant first: 0 | 011 | size>>8 (16 bits) | size&0xFF (8 bits) | 0000
    const uint32_t bits = (3u << 28) | ((size >> 8) << 12) | ((size & 0xFF) << 4);
    const std::string header = le16(bits >> 16) + le16(bits & 0xFFFF) + le32(1) + le32(1) + le32(1);
    std::vector<cabtest::DataBlock> blocks;
    for (uint32_t at = 0; at < size; at += 32768) {
        const std::string chunk = data.substr(at, 32768);
        std::string payload = (at == 0 ? header : "") + chunk;
        if (at + 32768 >= size && size % 2) payload += '\0';
        blocks.push_back({payload, static_cast<uint32_t>(chunk.size()), 0});
    }
    return cabtest::handMadeCabinet(files, blocks, 0x0F03);
}

TEST(ReadingPeerCabinets, LzxCabinet) {
    CABTEST_REQUIRE_TOOL("cabextract");
    ScratchDir dir;
    const std::vector<std::pair<std::string, std::string>> files = {{"lzx-a.txt", cabtest::textData(50000, 14)},
                                                                    {"lzx-b.bin", cabtest::randomData(70001, 15)}};
    cabtest::writeFile(dir.path() / "lzx.cab", lzxCabinet(files));
    const auto peer = cabtest::run("cabextract -t " + cabtest::quote(dir / "lzx.cab"));
    ASSERT_EQ(peer.status, 0) << "the fixture itself is wrong: " << peer.output;
    cab::Cabinet cabinet(dir / "lzx.cab");
    ASSERT_EQ(cabinet.members().size(), 2u);
    EXPECT_EQ(cabinet.members()[0].method, cab::Method::Lzx);
    EXPECT_EQ(extractAllWithEngine(dir / "lzx.cab", dir.path() / "out"),
              (std::map<std::string, std::string>(files.begin(), files.end())));
}

// A cabinet behind an executable stub (self-extracting style) is found and read.
TEST(ReadingPeerCabinets, CabinetBehindExecutableStub) {
    ScratchDir dir;
    cabtest::writeFile(dir.path() / "a.txt", "embedded member");
    cab::packCabinet(dir / "plain.cab", {{"a.txt", dir / "a.txt"}}, {});
    cabtest::writeFile(dir.path() / "sfx.exe",
                       "MZ" + std::string(5000, '\x90') + cabtest::readFile(dir.path() / "plain.cab"));
    EXPECT_EQ(extractAllWithEngine(dir / "sfx.exe", dir.path() / "out"),
              (std::map<std::string, std::string>{{"a.txt", "embedded member"}}));
    EXPECT_NO_THROW(cab::checkCabinet(dir / "sfx.exe", cab::CheckDepth::Data, true));
    EXPECT_EQ(cabtest::codeOf([&] { cab::checkCabinet(dir / "sfx.exe", cab::CheckDepth::Header, false); }),
              MZ_ERROR_NOT_ARC_FILE);
}

// Dropping a.txt and then a.doc leaves both; a file of an existing name replaces that member.
TEST(AddingToCabinet, KeepsEarlierMembersAndReplacesSameName) {
    CABTEST_REQUIRE_TOOL("cabextract");
    ScratchDir dir;
    cabtest::writeFile(dir.path() / "a.txt", cabtest::textData(40000, 7));
    cabtest::writeFile(dir.path() / "a.doc", cabtest::randomData(50000, 8));
    const std::string archive = dir / "a.cab";
    ::chmod((dir.path() / "a.txt").c_str(), 0444);
    const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};  // 2001-09-09
    ::utimensat(AT_FDCWD, (dir.path() / "a.txt").c_str(), past, 0);
    cab::packCabinet(archive, {{"a.txt", dir / "a.txt"}}, {});
    const cab::Member before = cab::Cabinet(archive).members().at(0);
    auto second = cab::packCabinet(archive, {{"a.doc", dir / "a.doc"}}, {});
    EXPECT_EQ(second.kept, 1u);
    {
        // The carried-over member keeps its time and attributes.
        cab::Cabinet reread(archive);
        ASSERT_EQ(reread.members().size(), 2u);
        const cab::Member &kept = reread.members()[0];
        EXPECT_EQ(kept.name, "a.txt");
        EXPECT_EQ(kept.dosDate, before.dosDate);
        EXPECT_EQ(kept.dosTime, before.dosTime);
        EXPECT_EQ(kept.attributes, before.attributes);
        EXPECT_TRUE(kept.attributes & cab::kAttrReadOnly);
    }
    ::chmod((dir.path() / "a.txt").c_str(), 0644);
    EXPECT_EQ(extractAllWithEngine(archive, dir.path() / "one"),
              (std::map<std::string, std::string>{{"a.doc", cabtest::readFile(dir.path() / "a.doc")},
                                                  {"a.txt", cabtest::readFile(dir.path() / "a.txt")}}));

    cabtest::writeFile(dir.path() / "a.txt", "new content");
    auto third = cab::packCabinet(archive, {{"a.txt", dir / "a.txt"}}, {});
    EXPECT_EQ(third.replaced, std::vector<std::string>{"a.txt"});
    EXPECT_EQ(third.kept, 1u);
    cab::Cabinet cabinet(archive);
    ASSERT_EQ(cabinet.members().size(), 2u);
    EXPECT_EQ(extractAllWithEngine(archive, dir.path() / "two").at("a.txt"), "new content");
    const auto check = cabtest::run("cabextract -t " + cabtest::quote(archive));
    EXPECT_EQ(check.status, 0) << check.output;
    // No scratch or temporary files are left beside the archive.
    std::size_t entries = 0;
    for (const auto &entry : cabtest::fs::directory_iterator(dir.path()))
        entries += entry.path().filename().string()[0] == '.';
    EXPECT_EQ(entries, 0u);
}

TEST(AddingToCabinet, ArchiveNamedAsItsOwnSourceIsSkipped) {
    ScratchDir dir;
    cabtest::writeFile(dir.path() / "a.txt", "a");
    const std::string archive = dir / "a.cab";
    cab::packCabinet(archive, {{"a.txt", dir / "a.txt"}}, {});
    const auto result = cab::packCabinet(archive, {{"a.cab", archive}, {"a.txt", dir / "a.txt"}}, {});
    EXPECT_EQ(result.skipped, std::vector<std::string>{archive});
    cab::Cabinet cabinet(archive);
    ASSERT_EQ(cabinet.members().size(), 1u);
    EXPECT_EQ(cabinet.members()[0].name, "a.txt");
}

// A file that is not a cabinet is never replaced by packing into it.
TEST(AddingToCabinet, RefusesToOverwriteSomethingElse) {
    ScratchDir dir;
    cabtest::writeFile(dir.path() / "a.txt", "a");
    cabtest::writeFile(dir.path() / "a.cab", "my notes, not a cabinet");
    EXPECT_EQ(cabtest::codeOf([&] {
                  cab::packCabinet(dir / "a.cab", {{"a.txt", dir / "a.txt"}}, {});
              }),
              MZ_ERROR_NOT_ARC_FILE);
    EXPECT_EQ(cabtest::readFile(dir.path() / "a.cab"), "my notes, not a cabinet");
}

// Limits are checked before anything is written; the old cabinet stays byte-identical.
TEST(WritingLimits, TooManyMembersAndTooLargeLeaveOldCabinet) {
    ScratchDir dir;
    cabtest::writeFile(dir.path() / "empty", "");
    const std::string archive = dir / "a.cab";
    cab::packCabinet(archive, {{"keep.txt", dir / "empty"}}, {});
    const std::string before = cabtest::readFile(archive);

    std::vector<cab::PackEntry> many;
    for (int i = 0; i < 65535; ++i) many.push_back({"f" + std::to_string(i), dir / "empty"});
    EXPECT_EQ(cabtest::codeOf([&] { cab::packCabinet(archive, many, {}); }),
              MZ_ERROR_TOO_MANY_FILES);  // 65535 + keep.txt

    const std::string sparse = dir / "sparse.bin";
    const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::ftruncate(fd, 0x7FFF8001), 0);  // one byte above a folder's capacity, no disk used
    ::close(fd);
    EXPECT_EQ(cabtest::codeOf([&] { cab::packCabinet(archive, {{"big.bin", sparse}}, {}); }), MZ_ERROR_ADD_TO_LARGE);
    EXPECT_EQ(cabtest::codeOf([&] {
                  cab::packCabinet(archive, {{std::string(256, 'n'), dir / "empty"}}, {});
              }),
              MZ_ERROR_LONG_FILE_NAME);
    EXPECT_EQ(cabtest::codeOf([&] {
                  cab::packCabinet(archive, {{"../up.txt", dir / "empty"}}, {});
              }),
              MZ_ERROR_UNSAFE_PATH);
    EXPECT_EQ(cabtest::codeOf([&] { cab::packCabinet(archive, {{"x", dir / "missing"}}, {}); }), MZ_ERROR_NOT_EXIST);
    EXPECT_EQ(cabtest::readFile(archive), before);
}

// Stopping mid-way cleans up and keeps the old cabinet, when packing and when extracting.
TEST(Cancellation, PackingAndExtractingStopCleanly) {
    ScratchDir dir;
    cabtest::writeFile(dir.path() / "a.txt", cabtest::textData(3 << 20, 9));
    cabtest::writeFile(dir.path() / "b.txt", "b");
    const std::string archive = dir / "a.cab";
    cab::packCabinet(archive, {{"a.txt", dir / "a.txt"}}, {});
    const std::string before = cabtest::readFile(archive);

    cab::PackOptions stopAtSecond;
    int calls = 0;
    stopAtSecond.progress = [&](const cab::ProgressEvent &) { return ++calls < 2; };
    EXPECT_EQ(cabtest::codeOf([&] {
                  cab::packCabinet(archive, {{"b.txt", dir / "b.txt"}}, stopAtSecond);
              }),
              MZ_ERROR_USER_CANCEL);
    EXPECT_EQ(cabtest::readFile(archive), before);
    // A large file reports every MiB, and a stop there ends the packing part-way.
    cab::PackOptions count;
    std::vector<uint64_t> done;
    count.progress = [&](const cab::ProgressEvent &event) {
        if (event.stage == cab::Stage::InProcess) done.push_back(event.done);
        return true;
    };
    cab::packCabinet(dir / "counted.cab", {{"a.txt", dir / "a.txt"}}, count);
    EXPECT_EQ(done, (std::vector<uint64_t>{1 << 20, 2 << 20, 3 << 20}));
    cab::PackOptions stopInside;
    stopInside.progress = [](const cab::ProgressEvent &event) { return event.stage != cab::Stage::InProcess; };
    EXPECT_EQ(cabtest::codeOf([&] {
                  cab::packCabinet(archive, {{"c.txt", dir / "a.txt"}}, stopInside);
              }),
              MZ_ERROR_USER_CANCEL);
    EXPECT_EQ(cabtest::readFile(archive), before);
    cabtest::fs::remove(dir.path() / "counted.cab");

    cab::Cabinet cabinet(archive);
    cab::ExtractOptions stopInProcess;
    stopInProcess.progress = [](const cab::ProgressEvent &event) { return event.stage != cab::Stage::InProcess; };
    EXPECT_EQ(cabtest::codeOf([&] { cab::extractMembers(cabinet, dir / "out", stopInProcess); }), MZ_ERROR_USER_CANCEL);
    EXPECT_TRUE(cabtest::readTree(dir.path() / "out").empty());
    std::size_t leftovers = 0;
    for (const auto &entry : cabtest::fs::directory_iterator(dir.path()))
        leftovers += entry.path().filename().string()[0] == '.';
    EXPECT_EQ(leftovers, 0u);
}

TEST(Extracting, ExistingFilesKeptUnlessOverwriteAndFlatWithoutPaths) {
    ScratchDir dir;
    cabtest::writeFile(dir.path() / "src/sub/a.txt", "from cabinet");
    const std::string archive = dir / "a.cab";
    cab::packCabinet(archive, {{"sub/a.txt", dir / "src/sub/a.txt"}}, {});
    cabtest::writeFile(dir.path() / "out/sub/a.txt", "mine");
    cab::Cabinet cabinet(archive);
    auto report = cab::extractMembers(cabinet, dir / "out", {});
    EXPECT_EQ(report.keptExisting, std::vector<std::string>{"sub/a.txt"});
    EXPECT_EQ(cabtest::readFile(dir.path() / "out/sub/a.txt"), "mine");
    cab::ExtractOptions overwrite;
    overwrite.overwrite = true;
    cab::extractMembers(cabinet, dir / "out", overwrite);
    EXPECT_EQ(cabtest::readFile(dir.path() / "out/sub/a.txt"), "from cabinet");
    cab::ExtractOptions flat;
    flat.withPaths = false;
    cab::extractMembers(cabinet, dir / "flat", flat);
    EXPECT_EQ(cabtest::readTree(dir.path() / "flat"), (std::map<std::string, std::string>{{"a.txt", "from cabinet"}}));
}

// A cabinet whose member names lead outside the destination (crafted by patching the name of
// a cabinet gcab wrote), or through a symbolic link, writes nothing outside; a rooted name
// lands inside, its root removed, as every reader extracts it.
TEST(Extracting, HostileNamesAndLinksAreRefused) {
    CABTEST_REQUIRE_TOOL("gcab");
    ScratchDir dir;
    cabtest::writeFile(dir.path() / "src/aaaaaaaaaa.txt", "escape");
    cabtest::writeFile(dir.path() / "src/bbbbbbbbbb.txt", "absolute");
    cabtest::writeFile(dir.path() / "src/link/ok.txt", "through a link");
    cabtest::writeFile(dir.path() / "src/good.txt", "good");
    const auto made = cabtest::run("cd " + cabtest::quote(dir / "src") +
                                   " && gcab -c ../evil.cab aaaaaaaaaa.txt bbbbbbbbbb.txt link/ok.txt good.txt");
    ASSERT_EQ(made.status, 0) << made.output;
    const auto evil = dir.path() / "evil.cab";
    cabtest::patchBytes(evil, cabtest::findBytes(evil, "aaaaaaaaaa.txt"), "..\\..\\x1.txt");
    cabtest::patchBytes(evil, cabtest::findBytes(evil, "bbbbbbbbbb.txt"), "\\tmp\\x2.txt\0");
    cabtest::fs::create_directories(dir.path() / "out");
    cabtest::fs::create_directories(dir.path() / "elsewhere");
    cabtest::fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "out/link");

    cab::Cabinet cabinet(evil.string());
    const auto report = cab::extractMembers(cabinet, dir / "out", {});
    EXPECT_EQ(report.refused.size(), 2u);
    EXPECT_EQ(report.extracted, (std::vector<std::string>{"/tmp/x2.txttxt", "good.txt"}));
    EXPECT_EQ(cabtest::readFile(dir.path() / "out/tmp/x2.txttxt"), "absolute");
    EXPECT_EQ(report.notes, std::vector<std::string>{"leading \"/\" removed from the name: /tmp/x2.txttxt"});
    EXPECT_FALSE(cabtest::fs::exists(dir.path() / "x1.txt"));
    EXPECT_FALSE(cabtest::fs::exists(dir.path().parent_path() / "x1.txt"));
    EXPECT_TRUE(cabtest::fs::is_empty(dir.path() / "elsewhere"));
}

// Members that all take the same 1 MiB of a folder of zeros (the cabinet bombs that decode one
// folder again and again): 64 of them from 2 KB. Under a limit of 10,000 times the cabinet
// (from 1 MiB on), the member whose size would pass it is refused before its first byte and
// the extraction ends there; the members before it stay whole.
TEST(Extracting, MembersSharingAFolderStopAtTheExpansionLimit) {
    ScratchDir dir;
    std::vector<cabtest::FileEntry> shared;
    for (int i = 0; i < 64; ++i) shared.push_back({"copy" + std::to_string(i) + ".bin", 0, 1u << 20});
    const std::string archive = dir / "shared.cab";
    cabtest::writeFile(archive,
                       cabtest::handMadeCabinet(shared, cabtest::msZipBlocks(std::string(1 << 20, '\0'), false), 1));
    const uint64_t allowance = std::max<uint64_t>(1 << 20, 10'000 * cabtest::fs::file_size(archive));
    ASSERT_LT(allowance, 64u << 20);

    cab::Cabinet cabinet(archive);
    cab::ExtractOptions options;
    options.expansionLimit = {false, 10'000, 1 << 20};
    EXPECT_EQ(cabtest::codeOf([&] { cab::extractMembers(cabinet, dir / "out", options); }), MZ_ERROR_EXPANSION_LIMIT);
    const auto written = cabtest::readTree(dir.path() / "out");
    EXPECT_EQ(written.size(), allowance >> 20) << "every member that fits, and no partial one";
    for (const auto &[name, bytes] : written) EXPECT_EQ(bytes.size(), 1u << 20) << name;
}

// Names stored without the UTF-8 flag in Shift_JIS (Japanese Windows) read as the right text.
TEST(Names, ShiftJisNameWithoutFlag) {
    CABTEST_REQUIRE_TOOL("gcab");
    ScratchDir dir;
    const std::string sjis = "\x93\xfa\x96\x7b\x8c\xea.txt";  // 日本語.txt in CP932, 10 bytes
    cabtest::writeFile(dir.path() / "src/ABCDEF.txt", "sjis");
    ASSERT_EQ(cabtest::run("cd " + cabtest::quote(dir / "src") + " && gcab -c ../j.cab ABCDEF.txt").status, 0);
    const auto path = dir.path() / "j.cab";
    cabtest::patchBytes(path, cabtest::findBytes(path, "ABCDEF.txt"), sjis);
    cab::Cabinet cabinet(path.string());
    ASSERT_EQ(cabinet.members().size(), 1u);
    EXPECT_EQ(cabinet.members()[0].name, "日本語.txt");
    EXPECT_TRUE(cabinet.members()[0].nameConverted);
    cab::extractMembers(cabinet, dir / "out", {});
    EXPECT_EQ(cabtest::readFile(dir.path() / "out/日本語.txt"), "sjis");
}

// The UTF-8 attribute marks non-ASCII UTF-8 names only; a file name that is not UTF-8 is stored
// unmarked, byte for byte (marked, cabextract wrote it with U+FFFD in place of its bytes).
TEST(Names, FileNameBytesThatAreNotUtf8AreStoredUnmarked) {
    CABTEST_REQUIRE_TOOL("gcab");
    ScratchDir dir;
    const std::string raw = "caf\xe9 \xff.txt";
    cabtest::writeFile(dir.path() / "src" / raw, "z");
    cabtest::writeFile(dir.path() / "src/日本.txt", "x");
    const auto path = dir.path() / "names.cab";
    cab::packCabinet(path.string(), {{raw, dir / ("src/" + raw)}, {"日本.txt", dir / "src/日本.txt"}}, {});
    // A file entry's attributes are the two bytes before its name.
    const std::string bytes = cabtest::readFile(path);
    auto attributes = [&](const std::string &name) {
        const std::size_t at = bytes.find(name + '\0');
        EXPECT_NE(at, std::string::npos) << name;
        return at == std::string::npos
                   ? 0
                   : static_cast<uint8_t>(bytes[at - 2]) | (static_cast<uint8_t>(bytes[at - 1]) << 8);
    };
    EXPECT_EQ(attributes(raw) & cab::kAttrUtf8Name, 0);
    EXPECT_NE(attributes("日本.txt") & cab::kAttrUtf8Name, 0);

    cab::Cabinet cabinet(path.string());
    cab::extractMembers(cabinet, dir / "by-us", {});
    ASSERT_EQ(cabtest::run("mkdir " + cabtest::quote(dir / "by-gcab") + " && cd " + cabtest::quote(dir / "by-gcab") +
                           " && gcab -x ../names.cab")
                  .status,
              0);
    for (const char *by : {"by-us", "by-gcab"}) {
        SCOPED_TRACE(by);
        EXPECT_EQ(cabtest::readFile(dir.path() / by / raw), "z");
        EXPECT_EQ(cabtest::readFile(dir.path() / by / "日本.txt"), "x");
    }
}

// Damaged cabinets give the matching error; never a crash, a hang or a partial file.
TEST(DamagedCabinets, TruncatedCorruptAndForeign) {
    ScratchDir dir;
    cabtest::writeFile(dir.path() / "t.txt", cabtest::textData(200000, 10));
    const std::string archive = dir / "good.cab";
    cab::packCabinet(archive, {{"t.txt", dir / "t.txt"}}, {});
    const std::string bytes = cabtest::readFile(archive);

    auto decodeAll = [&](const std::string &path) {
        cab::Cabinet cabinet(path);
        cab::extractMembers(cabinet, dir / ("out-" + std::to_string(bytes.size())), {});
    };
    struct Case {
        const char *what;
        std::string content;
        int32_t expected;
    };
    std::string flipped = bytes;
    flipped[flipped.size() - 1000] ^= 0x55;  // inside the last data block: its checksum fails
    std::string badCount = bytes;
    badCount.replace(8, 4, std::string("\x10\0\0\0", 4));  // cabinet size field says 16 bytes
    const std::vector<Case> cases = {
        {"empty file", "", MZ_ERROR_NOT_ARC_FILE},
        {"text file", "hello, not a cabinet at all, just words", MZ_ERROR_NOT_ARC_FILE},
        {"header only", bytes.substr(0, 20), MZ_ERROR_EOF},
        {"cut in file table", bytes.substr(0, 50), MZ_ERROR_EOF},
        {"cut in data", bytes.substr(0, bytes.size() / 2), MZ_ERROR_EOF},
        {"last byte missing", bytes.substr(0, bytes.size() - 1), MZ_ERROR_EOF},
        {"flipped data byte", flipped, MZ_ERROR_FILE_CRC},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "bad.cab";
        cabtest::writeFile(path, c.content);
        EXPECT_EQ(cabtest::codeOf([&] { decodeAll(path); }), c.expected);
        EXPECT_EQ(cabtest::codeOf([&] { cab::checkCabinet(path, cab::CheckDepth::Data, false); }), c.expected);
    }
    cabtest::writeFile(dir / "bad.cab", badCount);
    EXPECT_EQ(cabtest::codeOf([&] { cab::checkCabinet(dir / "bad.cab", cab::CheckDepth::Header, false); }),
              MZ_ERROR_HEADER_BROKEN);
    for (const auto &entry : cabtest::fs::recursive_directory_iterator(dir.path()))
        EXPECT_NE(entry.path().filename().string().rfind(".mzcab", 0), 0u) << entry.path();
}

// libmspack, reading a folder our own reader does not take, closes the cabinet and forgets it
// when a data block says the folder goes on in a next cabinet that is not there. Decoding a
// later member of that folder after the failure must then be an error, not a read through a
// null handle.
TEST(DamagedCabinets, AMemberAfterAFailedDecodeOfItsFolderIsAnErrorNotACrash) {
    ScratchDir dir;
    const std::string a = cabtest::textData(100, 20), b = cabtest::textData(100, 21);
    // Two stored blocks; the first says "continued in the next cabinet" (uncompressed size 0).
    std::string cabinet = cabtest::handMadeCabinet({{"a.txt", a}, {"b.txt", b}}, {{a, 0, 0}, {b, 100, 0}}, 0);
    // A cabinet size field beyond the file keeps our own block reader out: libmspack decodes.
    cabinet.replace(8, 4, std::string("\xFF\xFF\0\0", 4));
    const std::string path = dir / "split.cab";
    cabtest::writeFile(path, cabinet);
    cab::Cabinet opened(path);
    ASSERT_EQ(opened.members().size(), 2u);
    for (std::size_t index : {0u, 1u, 0u, 1u}) {
        SCOPED_TRACE(index);
        cab::NullSink sink;
        EXPECT_NE(cabtest::codeOf([&] { opened.decode(index, sink); }), 0);
    }
}

// A folder whose LZX or Quantum window size is out of range is a broken header, not a lack of
// memory (which is what libmspack says when its decoder does not come into being).
TEST(DamagedCabinets, AnImpossibleWindowSizeIsABrokenHeader) {
    ScratchDir dir;
    for (const uint16_t typeCompress : {0x0003, 0x1603, 0x0902, 0x1602}) {  // LZX 2^0, 2^22; Quantum 2^9, 2^22
        SCOPED_TRACE(typeCompress);
        const std::string path = dir / "window.cab";
        cabtest::writeFile(path, cabtest::handMadeCabinet({{"a.txt", "abc"}}, {{"abc", 3, 0}}, typeCompress));
        cab::Cabinet cabinet(path);
        cab::NullSink sink;
        EXPECT_EQ(cabtest::codeOf([&] { cabinet.decode(0, sink); }), MZ_ERROR_HEADER_BROKEN);
    }
}

// Random damage to headers and data: every outcome is success or an ArchiverError, never a
// crash or a hang (run under the sanitizer build this also catches memory errors).
TEST(DamagedCabinets, RandomByteDamageNeverCrashes) {
    ScratchDir dir;
    cabtest::writeFile(dir.path() / "a.txt", cabtest::textData(40000, 16));
    cabtest::writeFile(dir.path() / "b.bin", cabtest::randomData(3000, 17));
    cab::packCabinet(dir / "ok.cab", {{"a.txt", dir / "a.txt"}, {"b.bin", dir / "b.bin"}}, {});
    const std::string bytes = cabtest::readFile(dir.path() / "ok.cab");
    std::mt19937 random(18);
    int failures = 0;
    for (int round = 0; round < 400; ++round) {
        std::string damaged = bytes;
        const int flips = 1 + static_cast<int>(random() % 4);
        for (int k = 0; k < flips; ++k) {
            // Mostly the headers (first 120 bytes), sometimes anywhere.
            const std::size_t at = random() % 3 ? random() % 120 : random() % damaged.size();
            damaged[at] = static_cast<char>(random());
        }
        const std::string path = dir / "fuzz.cab";
        cabtest::writeFile(path, damaged);
        try {
            cab::Cabinet cabinet(path);
            for (std::size_t i = 0; i < cabinet.members().size(); ++i) {
                cab::NullSink sink;
                cabinet.decode(i, sink);
            }
            cab::checkCabinet(path, cab::CheckDepth::Data, true);
        } catch (const mizuru::plugin::ArchiverError &) {
            ++failures;
        }
    }
    EXPECT_GT(failures, 100);  // the damage is seen, not silently accepted
}

TEST(ExtractingToMemory, BufferSinkKeepsTheFirstBytesAndReportsOverflow) {
    ScratchDir dir;
    const std::string content = cabtest::textData(100000, 11);
    cabtest::writeFile(dir.path() / "t.txt", content);
    cab::packCabinet(dir / "m.cab", {{"t.txt", dir / "t.txt"}}, {});
    cab::Cabinet cabinet(dir / "m.cab");
    std::string buffer(content.size(), '\0');
    cab::BufferSink exact(buffer.data(), buffer.size());
    cabinet.decode(0, exact);
    EXPECT_FALSE(exact.overflowed());
    EXPECT_EQ(buffer, content);
    std::string small(1000, '\0');
    cab::BufferSink tooSmall(small.data(), small.size());
    EXPECT_EQ(cabtest::codeOf([&] { cabinet.decode(0, tooSmall); }), MZ_ERROR_USER_CANCEL);
    EXPECT_TRUE(tooSmall.overflowed());
    EXPECT_EQ(small, content.substr(0, 1000));
}

}  // namespace
