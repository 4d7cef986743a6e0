// Extraction by libunarj32j.so never writes outside its destination, makes links last and only
// inside, extracts nothing wrong from damaged or encrypted archives (error codes, never a crash),
// reports progress and stops cleanly when the owner asks.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "support/LibraryTemporaries.h"
#include "tests/unarj32j/UnarjTestSupport.h"

using namespace unarjtest;

namespace {

// The archive `arj` wrote from `files`, with the member `placeholder` renamed to `name` in its
// header (same length; the header's CRC made right again).
std::string renamedMember(const ScratchDir &dir, const std::vector<SourceFile> &files, const std::string &placeholder,
                          const std::string &name) {
    const std::string archive = dir / "renamed.arj";
    materialise(dir / "src", files);
    arjAdd(dir / "src", archive, "", "'*'");
    auto bytes = readFile(archive);
    // The header is located through the untouched archive, before any byte changes, and its
    // position then serves both the search and the resealing.
    const Block header = headerOf(archive, bytes, placeholder);
    // The search starts at this member's own header, so the same text earlier in the file can't be
    // hit by mistake.
    auto at = std::search(bytes.begin() + static_cast<long>(header.basic), bytes.end(), placeholder.begin(),
                          placeholder.end());
    // The name is overwritten in place, so callers must pass a placeholder of exactly the same
    // length; otherwise the bytes behind the name or the rest of the old one would spoil the
    // header.
    EXPECT_EQ(name.size(), placeholder.size());
    std::copy(name.begin(), name.end(), at);
    // Without a matching CRC the member would be turned away as damaged, and the check of its name
    // would never be reached.
    reseal(bytes, header);
    writeFile(archive, bytes);
    return archive;
}

// Counts at all depths below dir. The directory must exist, because the iterator throws when it
// can't open it.
std::size_t temporariesIn(const std::string &dir) {
    std::size_t n = 0;
    for (const auto &entry : fs::recursive_directory_iterator(dir))
        if (mizuru::test_support::isLibraryTemporary(entry.path().filename().string())) ++n;
    return n;
}

}  // namespace

// Gives arj harmless names, patches the hostile ones into the headers and extracts. The two kinds
// are treated differently: a climbing name is skipped with an error, while a rooted one loses its
// root and is extracted.
TEST(UnarjSafety, NamesThatLeaveTheDestinationAreSkippedAndRootedOnesLandInside) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"arj"}));
    ScratchDir dir;
    const std::string absolute = dir / "abs.txt";
    // Has the length of the absolute path, as renamedMember needs: the path's length less 4 in
    // letters, plus the 4 of ".txt".
    const std::string placeholder = std::string(absolute.size() - 4, 'a') + ".txt";
    for (const auto &[what, name] :
         {std::pair<std::string, std::string>{"climbs out", "zz/../../evil.txt"}, {"absolute", absolute}}) {
        SCOPED_TRACE(what);
        ScratchDir work;
        // Picks the placeholder that fits the name. "zz/../../evil.txt" has 17 characters, and so
        // has the row of z.
        const std::string member = name.size() == placeholder.size() ? placeholder : "zzzzzzzzzzzzzzzzz";
        const std::string archive =
            renamedMember(work, {{"good.txt", textLike(50, 1)}, {member, textLike(60, 2)}}, member, name);
        const std::string out = work / "deep/out";
        const auto r = unarj().run("x -+ " + archiveAndDir(archive, out));
        EXPECT_NE(r.output.find(name), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(work / "evil.txt"));
        EXPECT_FALSE(fs::exists(absolute));
        if (name == absolute) {
            // Extracted inside, its root removed, as every reader does.
            EXPECT_EQ(r.code, MZ_OK) << r.output;
            const auto tree = treeOf(out);
            // Tree names are relative to the destination, so the leading '/' is cut off:
            // /tmp/x/abs.txt would be looked up as tmp/x/abs.txt.
            EXPECT_EQ(tree.count(absolute.substr(1)), 1u);
            EXPECT_EQ(tree.count("good.txt"), 1u);
        } else {
            EXPECT_EQ(r.code, MZ_ERROR_UNSAFE_PATH) << r.output;
            // Skipping one member does not end the run; good.txt is extracted although the code is
            // an error.
            EXPECT_EQ(namesIn(treeOf(out)), std::vector<std::string>{"good.txt"});
        }
    }
}

// Packs links that stay inside, climb out and point to an absolute path, and then extracts through
// a link that was already in the destination.
TEST(UnarjSafety, LinksAreMadeLastAndOnlyInside) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"arj"}));
    ScratchDir dir;
    materialise(dir / "src", {{"data.txt", textLike(500, 3)}});
    fs::create_symlink("data.txt", dir / "src/inside");
    // From the top of the destination this target leads out of it, whereas the target of "inside"
    // is a file next to the link.
    fs::create_symlink("../../outside.txt", dir / "src/climbing");
    fs::create_symlink("/etc/passwd", dir / "src/absolute");
    fs::create_hard_link(dir / "src/data.txt", dir / "src/hard");
    const std::string archive = dir / "links.arj";
    ASSERT_NO_FATAL_FAILURE(arjAdd(dir / "src", archive, "-a1", "data.txt inside climbing absolute hard"));

    const auto r = unarj().run("x -+ " + archiveAndDir(archive, dir / "out"));
    // One code stands for both refused links, so the output is searched for each name. The rest of
    // the archive is extracted all the same.
    EXPECT_EQ(r.code, MZ_ERROR_UNSAFE_PATH) << r.output;
    EXPECT_NE(r.output.find("climbing"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("absolute"), std::string::npos) << r.output;
    const auto tree = treeOf(dir / "out");
    EXPECT_EQ(namesIn(tree), (std::vector<std::string>{"data.txt", "hard", "inside"}));
    EXPECT_TRUE(fs::is_symlink(dir / "out/inside"));
    EXPECT_EQ(fs::read_symlink(dir / "out/inside"), "data.txt");
    EXPECT_FALSE(fs::is_symlink(dir / "out/hard"));  // a copy of the file it names
    EXPECT_TRUE(readFile(dir / "out/hard") == textLike(500, 3));

    // A link already in the destination is not written through.
    fs::create_directory(dir / "elsewhere");
    fs::create_directory(dir / "trap");
    // A member sub/f.txt would follow this link and end up as elsewhere/f.txt, which is why the
    // last check looks into elsewhere.
    fs::create_directory_symlink(dir / "elsewhere", dir / "trap/sub");
    materialise(dir / "src2", {{"sub/f.txt", textLike(10, 4)}});
    ASSERT_NO_FATAL_FAILURE(arjAdd(dir / "src2", dir / "sub.arj", "-r", "'*'"));
    const auto through = unarj().run("x -+ " + archiveAndDir(dir / "sub.arj", dir / "trap"));
    EXPECT_EQ(through.code, MZ_ERROR_UNSAFE_PATH) << through.output;
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

// Damages one good archive in three ways, in the data, in a header and by cutting it short, and
// compares extraction, the check levels and the t command each time.
TEST(UnarjSafety, DamagedArchivesGiveErrorCodesAndNothingWrong) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"arj", "7z"}));
    ScratchDir dir;
    const auto a = textLike(30000, 5);
    const auto b = randomBytes(3000, 6);
    materialise(dir / "src", {{"a.txt", a}, {"b.bin", b}});
    const std::string archive = dir / "good.arj";
    ASSERT_NO_FATAL_FAILURE(arjAdd(dir / "src", archive, "-m1", "a.txt b.bin"));
    const auto good = readFile(archive);
    const Block header = headerOf(archive, good, "a.txt");
    // For example, a basic header at 100 with 46 bytes puts the data at 152: 4 bytes of CRC and 2
    // for the extended size follow the header.
    const std::size_t data = header.basic + header.size + 6;  // after the CRC and the 0 extended size
    const std::string bad = dir / "bad.arj";
    const auto extractBad = [&](const std::string &out) { return unarj().run("x -+ " + archiveAndDir(bad, out)); };

    // A byte of a.txt's compressed data: a.txt is not written, b.bin is.
    auto bytes = good;
    // Changes bits without changing the length, so the header of b.bin stays where it was and can
    // still be read.
    bytes[data + 100] ^= 0x55;
    writeFile(bad, bytes);
    auto r = extractBad(dir / "data");
    // Which code comes depends on what the changed bits do: they may form an invalid Huffman code,
    // or decode to wrong bytes that the CRC then catches.
    EXPECT_TRUE(r.code == MZ_ERROR_FILE_CRC || r.code == MZ_ERROR_HUFFMAN_CODE) << r.code << " " << r.output;
    EXPECT_NE(r.output.find("a.txt"), std::string::npos) << r.output;
    EXPECT_EQ(namesIn(treeOf(dir / "data")), std::vector<std::string>{"b.bin"});
    EXPECT_TRUE(readFile(dir / "data/b.bin") == b);
    EXPECT_EQ(temporariesIn(dir / "data"), 0u);
    // checkArchive answers non-zero for a good archive and 0 for a bad one. The basic level passes
    // here while the full CRC level, which reads the data, fails.
    EXPECT_NE(unarj().checkArchive(bad.c_str(), MZ_CHECKARCHIVE_BASIC), 0);  // the headers are whole
    EXPECT_EQ(unarj().checkArchive(bad.c_str(), MZ_CHECKARCHIVE_FULLCRC), 0);
    EXPECT_FALSE(sevenZipPasses(bad));
    EXPECT_EQ(unarj().run("t -+ \"" + bad + "\"").code, r.code);

    // A header byte: a.txt is lost, b.bin behind it is found and extracted.
    bytes = good;
    // The header is not resealed here, so its CRC no longer fits. Unlike the damage to the data
    // above, this already fails the basic check.
    bytes[header.basic + 16] ^= 0x01;  // a.txt's original size
    writeFile(bad, bytes);
    r = extractBad(dir / "header");
    EXPECT_EQ(r.code, MZ_ERROR_HEADER_CRC) << r.output;
    EXPECT_EQ(namesIn(treeOf(dir / "header")), std::vector<std::string>{"b.bin"});
    EXPECT_TRUE(readFile(dir / "header/b.bin") == b);
    EXPECT_EQ(unarj().checkArchive(bad.c_str(), MZ_CHECKARCHIVE_BASIC), 0);
    EXPECT_FALSE(sevenZipPasses(bad));

    // Every cut: an error code (a warning where only the end marker is lost), a check that
    // fails, and nothing written but whole members.
    for (std::size_t size = 0; size < good.size(); size += 97) {
        writeFile(bad, std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(size)));
        // A fresh directory for each length keeps members from an earlier, shorter cut out of this
        // result.
        const std::string out = dir / ("cut" + std::to_string(size));
        r = extractBad(out);
        EXPECT_NE(r.code, 0) << "cut at " << size;
        EXPECT_EQ(unarj().checkArchive(bad.c_str(), MZ_CHECKARCHIVE_BASIC), 0) << "cut at " << size;
        // Any name other than the two members fails the check, and so does a member with partial
        // content. An empty tree passes, as for cuts before the end of a.txt.
        for (const auto &[name, content] : treeOf(out))  // a temporary left behind would fail too
            EXPECT_TRUE(name == "a.txt" ? content == a : name == "b.bin" && content == b) << name << " cut at " << size;
    }
}

// A damaged archive lists and extracts what can still be read, names what cannot, and ends with
// the damage's code: a broken header in the middle, a volume cut inside the last member, and
// one cut where only the end marker is lost (a warning).
TEST(UnarjSafety, ADamagedArchiveGivesEveryMemberThatCanBeRead) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"arj"}));
    ScratchDir dir;
    const std::vector<SourceFile> files = {
        {"a.txt", textLike(4000, 1)}, {"b.txt", textLike(4000, 2)}, {"c.txt", textLike(4000, 3)}};
    materialise(dir / "src", files);
    const std::string archive = dir / "good.arj";
    ASSERT_NO_FATAL_FAILURE(arjAdd(dir / "src", archive, "-m1", "a.txt b.txt c.txt"));
    const auto good = readFile(archive);
    const Block b = headerOf(archive, good, "b.txt");
    mizuru::arj::ArchiveReader reader(archive);
    const mizuru::arj::Part &c = findMember(reader, "c.txt")->parts.at(0);

    // Each case gives the damaged bytes, the names listed, the code at the end and the names
    // extracted. The two lists differ just for the cut inside c: its header is whole, so it is
    // listed, but its data ends after 10 bytes, so it is not extracted.
    const struct {
        const char *what;
        std::vector<uint8_t> bytes;
        std::vector<std::string> listed;
        int32_t end;
        std::vector<std::string> extracted;
    } cases[] = {
        {"b's header",
         [&] {
             // Works on a copy, because the other cases are built from the same good bytes.
             auto v = good;
             v[b.basic + 16] ^= 0x01;
             return v;
         }(),
         {"a.txt", "c.txt"},
         MZ_ERROR_HEADER_CRC,
         {"a.txt", "c.txt"}},
        {"cut inside c",
         std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(c.dataOffset + 10)),
         {"a.txt", "b.txt", "c.txt"},
         MZ_ERROR_EOF,
         {"a.txt", "b.txt"}},
        {"no end marker",
         std::vector<uint8_t>(good.begin(), good.end() - 4),
         {"a.txt", "b.txt", "c.txt"},
         MZ_WARNING_NO_END_MARKER,
         {"a.txt", "b.txt", "c.txt"}},
    };
    // The last case removes four bytes, so the archive must end in exactly this marker; with
    // anything behind it, the cut would test something else.
    ASSERT_EQ(std::vector<uint8_t>(good.end() - 4, good.end()), (std::vector<uint8_t>{0x60, 0xEA, 0, 0}));
    for (const auto &damage : cases) {
        SCOPED_TRACE(damage.what);
        const std::string bad = dir / "bad.arj";
        writeFile(bad, damage.bytes);
        // A listing gives the members it could read and, apart from them, the code it ended with,
        // so damage does not hide the names found.
        const auto listing = unarj().listWithEnd(bad);
        std::vector<std::string> names;
        for (const auto &m : listing.members) names.push_back(m.szFileName);
        EXPECT_EQ(names, damage.listed);
        EXPECT_EQ(listing.end, damage.end);

        const std::string out = dir / damage.what;
        const auto r = unarj().run("x -+ " + archiveAndDir(bad, out));
        // Listing, extraction and the t command must all end with the same code for the same
        // damage.
        EXPECT_EQ(r.code, damage.end) << r.output;
        EXPECT_EQ(namesIn(treeOf(out)), damage.extracted) << r.output;
        for (const auto &file : files)
            if (fs::exists(out + "/" + file.name)) {
                EXPECT_TRUE(readFile(out + "/" + file.name) == file.bytes) << file.name;
            }
        EXPECT_EQ(unarj().run("t -+ \"" + bad + "\"").code, damage.end);
    }
}

// A member whose header claims 2 GiB is stopped by the expansion limit before its first byte;
// --no-expansion-limit lifts the limit, and the member then fails where its data runs out.
TEST(UnarjSafety, AMemberClaimingMoreThanTheExpansionLimitIsStoppedFirst) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"arj"}));
    ScratchDir dir;
    materialise(dir / "src", {{"a.txt", textLike(30000, 5)}});
    const std::string archive = dir / "claims.arj";
    ASSERT_NO_FATAL_FAILURE(arjAdd(dir / "src", archive, "-m1", "a.txt"));
    auto bytes = readFile(archive);
    const Block header = headerOf(archive, bytes, "a.txt");
    // The size is raised to 2,147,483,648 while the data still holds the 30,000 bytes that arj
    // packed.
    putU32(bytes, header.basic + 16, 0x80000000u);  // the original size
    // The CRC has to fit the new size, or the run would end with the header error and never come
    // to the limit.
    reseal(bytes, header);
    writeFile(archive, bytes);

    auto r = unarj().run("x -+ " + archiveAndDir(archive, dir / "out"));
    EXPECT_EQ(r.code, MZ_ERROR_EXPANSION_LIMIT) << r.output;
    EXPECT_NE(r.output.find("a.txt"), std::string::npos) << r.output;
    EXPECT_TRUE(treeOf(dir / "out").empty());
    // The same destination can be used again because the first run left it empty.
    r = unarj().run("x -+ --no-expansion-limit " + archiveAndDir(archive, dir / "out"));
    // Past the end of the real data the decoder may run out of input, meet an invalid code or
    // finish with a wrong CRC; each of these counts as failing where it should.
    EXPECT_TRUE(r.code == MZ_ERROR_EOF || r.code == MZ_ERROR_HUFFMAN_CODE || r.code == MZ_ERROR_FILE_CRC)
        << std::hex << r.code << " " << r.output;
    EXPECT_TRUE(treeOf(dir / "out").empty());
    EXPECT_EQ(temporariesIn(dir / "out"), 0u);
}

namespace {

// Runs `body` in a child process: true when it ends within `seconds` and answers true.
bool answersInTime(int seconds, const std::function<bool()> &body) {
    const pid_t child = ::fork();
    // _exit ends the child without running the exit handlers or flushing the buffers it inherited
    // from the test program.
    if (child == 0) ::_exit(body() ? 0 : 1);
    // Looks ten times a second, with 100,000 microseconds between looks, so 10 seconds make 100
    // rounds.
    for (int tenths = 0; tenths < seconds * 10; ++tenths) {
        int status = 0;
        // WNOHANG returns at once while the child is still running. A child ended by a signal has
        // not exited normally, so a crash counts as false.
        if (::waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        ::usleep(100000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Reached when the time is up: the child has been killed, and waited for so that it does not
    // remain as a zombie.
    return false;
}

}  // namespace

// Opening a FIFO for reading normally blocks until somebody opens it for writing, and nobody does
// here, so the calls are made under a time limit.
TEST(UnarjSafety, AnArchiveThatIsNotARegularFileIsRefusedWithoutWaiting) {
    ScratchDir dir;
    const std::string fifo = dir / "pipe.arj";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(answersInTime(10, [&] {
        char buffer[16];
        uint32_t written = 0;
        const std::string member = " -+  \"" + fifo + "\" \"a.txt\" ";
        // Four entry points must refuse the FIFO. They are joined into one answer because a failed
        // expectation in the child would not reach the parent's results.
        return unarj().run("x -+ " + archiveAndDir(fifo, dir / "out")).code == MZ_ERROR_ARC_FILE_OPEN &&
               unarj().openArchive(0, fifo.c_str(), 0) == 0 &&
               unarj().checkArchive(fifo.c_str(), MZ_CHECKARCHIVE_RAPID) == 0 &&
               unarj().extractMem(0, member.c_str(), buffer, sizeof buffer, nullptr, nullptr, &written) ==
                   MZ_ERROR_ARC_FILE_OPEN;
    })) << "a FIFO was waited on or read";
}

TEST(UnarjSafety, EncryptedMembersAreNamedAndNeverExtracted) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"arj"}));
    ScratchDir dir;
    materialise(dir / "src", {{"secret.txt", textLike(3000, 7)}});
    const std::string archive = dir / "g.arj";
    ASSERT_NO_FATAL_FAILURE(arjAdd(dir / "src", archive, "-gpassword", "secret.txt"));

    // No password is given to this command, so the member can't be decoded.
    const auto r = unarj().run("x -+ " + archiveAndDir(archive, dir / "out"));
    EXPECT_EQ(r.code, MZ_ERROR_PASSWORD_FILE) << r.output;
    EXPECT_NE(r.output.find("secret.txt"), std::string::npos) << r.output;
    EXPECT_TRUE(treeOf(dir / "out").empty());
    const auto listed = unarj().list(archive);
    ASSERT_EQ(listed.size(), 1u);
    // The listing still shows the encrypted member and carries the error code in its flag, so a
    // caller can tell before extracting.
    EXPECT_EQ(uint32_t{listed[0].uFlag}, static_cast<uint32_t>(MZ_ERROR_PASSWORD_FILE));
    EXPECT_EQ(unarj().checkArchive(archive.c_str(), MZ_CHECKARCHIVE_FULLCRC), 0);
}

namespace {

// The callback is a plain function with no argument for test data, so what it saw and what it
// should reply are kept in these two variables.
std::vector<std::pair<uint32_t, std::string>> seen;  // state, source name
std::function<int32_t(uint32_t state)> answer;

int32_t onProgress(MZ_HWND, uint32_t, uint32_t state, MZ_EXTRACTINGINFOEX *info) {
    // The source name is read at a fixed byte offset from the start of the structure the library
    // passes.
    seen.emplace_back(state, reinterpret_cast<const char *>(info) + MZ_EXTRACTINGINFOEX_SOURCE_OFFSET);
    // With no answer set, the reply is 0, which lets the extraction go on.
    return answer ? answer(state) : 0;
}

}  // namespace

TEST(UnarjSafety, ProgressReachesTheOwnerAndANonZeroAnswerStopsCleanly) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"arj"}));
    ScratchDir dir;
    // At 3,145,728 bytes, big.txt is long enough to bring several progress messages, while
    // next.txt shows that more than one member is handled.
    materialise(dir / "src", {{"big.txt", textLike(3 << 20, 8)}, {"next.txt", textLike(10, 9)}});
    const std::string archive = dir / "p.arj";
    ASSERT_NO_FATAL_FAILURE(arjAdd(dir / "src", archive, "-m1", "big.txt next.txt"));
    constexpr MZ_HWND window = 41;
    // The owner stays registered across both runs below and is removed at the end of the test.
    ASSERT_NE(unarj().setOwnerWindow(window, reinterpret_cast<void *>(&onProgress)), 0);

    seen.clear();
    auto r = unarj().run("x -+ -n1 " + archiveAndDir(archive, dir / "out"));
    ASSERT_EQ(r.code, 0) << r.output;
    // Open, begin, two progress messages and end make five, and the check also guards the access
    // to seen[1].
    ASSERT_GE(seen.size(), 5u);
    EXPECT_EQ(seen.front().first, static_cast<uint32_t>(MZ_ARCEXTRACT_OPEN));
    EXPECT_EQ(seen[1], std::make_pair(static_cast<uint32_t>(MZ_ARCEXTRACT_BEGIN), std::string("big.txt")));
    EXPECT_GE(std::count_if(seen.begin(), seen.end(), [](const auto &s) { return s.first == MZ_ARCEXTRACT_INPROCESS; }),
              2);
    EXPECT_EQ(seen.back().first, static_cast<uint32_t>(MZ_ARCEXTRACT_END));

    seen.clear();
    // Answers 1 just for progress messages, so the stop comes while big.txt is being unpacked and
    // not before its extraction has begun.
    answer = [](uint32_t state) { return state == MZ_ARCEXTRACT_INPROCESS ? 1 : 0; };
    r = unarj().run("x -+ " + archiveAndDir(archive, dir / "stopped"));
    // Cleared straight after the run, so that later messages get 0 again.
    answer = nullptr;
    EXPECT_EQ(r.code, MZ_ERROR_USER_CANCEL) << r.output;
    // Neither the half-written big.txt nor next.txt, which was still to come, may be there after
    // the cancel.
    EXPECT_TRUE(treeOf(dir / "stopped").empty()) << "a file or temporary was left";
    EXPECT_NE(unarj().killOwnerWindow(window), 0);
}
