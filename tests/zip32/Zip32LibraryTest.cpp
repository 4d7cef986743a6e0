// The three ZIP archiver libraries through their C entry points, with the command texts the
// component's ZIP back-end builds, checked against the peer tools.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "mizuru/arcapi.h"
#include "platform/Messages.h"
#include "support/MizuruArc.h"
#include "tests/zip/ZipTestSupport.h"

namespace mizuru::ziptest {
namespace {

// Owns one dlopen reference to a plugin library and gives it back in the destructor. Pass it by
// reference, as the helpers below do: a copy would hold the same handle and close it again.
class Library {
public:
    // RTLD_LOCAL keeps the libraries' symbols apart, which matters because zip32j and lmzip32 both
    // export "Zip". RTLD_NOW makes an unresolved symbol fail here and not at the first call. A
    // constructor cannot use ASSERT, so after a failed load the test goes on with a null handle:
    // Has() answers false and Get() throws.
    explicit Library(const std::string &name) {
        std::string path = std::string(MIZURU_TEST_PLUGIN_DIR) + "/lib" + name + ".so";
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        // The streamed part is evaluated only when the check fails, so dlerror() still describes
        // the dlopen just above.
        EXPECT_NE(handle_, nullptr) << dlerror();
    }
    ~Library() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    // dlsym on a handle also searches the libraries that one depends on, so a false answer means
    // that neither it nor its dependencies export the name. Names are case-sensitive: "UnZip" and
    // "Unzip" are different entries.
    bool Has(const char *entry) const { return handle_ != nullptr && dlsym(handle_, entry) != nullptr; }
    // Fn must be the procedure type that belongs to the entry; the cast is unchecked, and a wrong
    // type would show up only as a bad call at run time.
    template <class Fn>
    Fn Get(const char *entry) const {
        void *symbol = handle_ == nullptr ? nullptr : dlsym(handle_, entry);
        // A function that returns a value cannot use ASSERT. The exception leaves the test body
        // instead, and GoogleTest reports it as a failure of that test, so a null pointer is never
        // called.
        if (symbol == nullptr) throw std::runtime_error(std::string("missing entry ") + entry);
        return reinterpret_cast<Fn>(symbol);
    }

private:
    // Stays null when the load failed, which every method checks before use.
    void *handle_ = nullptr;
};

struct CommandOutcome {
    int32_t code;
    std::string output;
};

// Sends one command text to a library's command entry and returns its code with the text it wrote.
// The buffer starts as an empty string, so an entry that writes nothing gives an empty output.
// Window 0 means that no owner window is passed.
CommandOutcome Call(const Library &lib, const char *entry, const std::string &command, MZ_HWND window = 0) {
    char output[8192] = "";
    int32_t code = lib.Get<MZ_COMMAND_PROC>(entry)(window, command.c_str(), output, sizeof output);
    return {code, output};
}

// Quotes a name for the libraries' own command texts; Quote() is the one for the shell. Nothing is
// escaped, so the text must not contain a double quote itself.
std::string Q(const std::string &text) { return "\"" + text + "\""; }

struct Member {
    std::string name;
    uint32_t size;
    std::string mode;
};

// Walks an archive through a library's C entries, whose names are the prefix plus a fixed suffix:
// "UnZip" gives "UnZipOpenArchive" for unzip32, "Unzip" gives "UnzipOpenArchive" for lmzip32. The
// empty wildcard lists all members. An archive that does not open gives an empty list, which the
// caller's own comparison then reports.
std::vector<Member> ListThrough(const Library &lib, const std::string &prefix, const std::string &archive,
                                const char *wildcard = "") {
    // All four entries are looked up before the archive is opened, so a missing one throws while
    // there is no handle to leak.
    auto open = lib.Get<MZ_OPENARCHIVE_PROC>((prefix + "OpenArchive").c_str());
    auto first = lib.Get<MZ_FINDFIRST_PROC>((prefix + "FindFirst").c_str());
    auto next = lib.Get<MZ_FINDNEXT_PROC>((prefix + "FindNext").c_str());
    auto close = lib.Get<MZ_CLOSEARCHIVE_PROC>((prefix + "CloseArchive").c_str());
    std::vector<Member> members;
    MZ_HARC handle = open(0, archive.c_str(), 0);
    if (handle == 0) return members;
    MZ_INDIVIDUALINFO info;
    // Any non-zero code ends the loop, the normal end of the listing as well as an error. A test
    // that cares about the difference has to walk the members itself, as
    // DamagedAndOldArchivesThroughTheEntries does.
    for (int32_t rc = first(handle, wildcard, &info); rc == 0; rc = next(handle, &info)) {
        // The same info record is filled again for the next member, so its texts are copied into
        // strings here.
        members.push_back({info.szFileName, info.dwOriginalSize, info.szMode});
    }
    EXPECT_EQ(close(handle), 0);
    return members;
}

std::vector<std::string> NamesOf(const std::vector<Member> &members) {
    std::vector<std::string> names;
    for (const auto &m : members) names.push_back(m.name);
    return names;
}

// GoogleTest builds a new fixture for every test, so each test gets an empty scratch directory and
// its own load of the three libraries. Members are destroyed in reverse order: the libraries are
// closed first, the directory goes last.
class Zip32Libraries : public ::testing::Test {
protected:
    void SetUp() override { RequirePeerTools(); }
    // Writes a file below the scratch directory, creating parent directories as needed
    // ("sub/b.bin" works), and returns its full path.
    std::string Make(const std::string &name, const std::string &content) {
        WriteFile(dir.path() / name, content);
        return dir / name;
    }
    // The base directory that the ZIP32J texts give after the archive. Member names are stored
    // relative to it: "sub/b.bin" below Base() is listed as "sub/b.bin".
    std::string Base() const { return dir / ""; }

    TempDir dir;
    Library unzip32{"unzip32"};
    Library zip32j{"zip32j"};
    Library lmzip32{"lmzip32"};
};

TEST_F(Zip32Libraries, EachLibraryExportsItsRole) {
    // Suffixes shared by both extracting libraries; the loop below puts "UnZip" or "Unzip" in
    // front of them.
    const char *extracting[] = {"OpenArchive", "CloseArchive", "FindFirst",        "FindNext",
                                "ExtractMem",  "CheckArchive", "SetOwnerWindowEx", "KillOwnerWindowEx"};
    EXPECT_TRUE(unzip32.Has("UnZip"));
    // The absent entries matter as much as the present ones: they show which role a library plays
    // and which spelling it uses.
    EXPECT_FALSE(unzip32.Has("Zip"));
    EXPECT_TRUE(zip32j.Has("Zip"));
    EXPECT_FALSE(zip32j.Has("UnZip"));
    EXPECT_TRUE(lmzip32.Has("Zip"));
    EXPECT_TRUE(lmzip32.Has("Unzip"));
    EXPECT_FALSE(lmzip32.Has("UnZip"));
    for (const char *suffix : extracting) {
        EXPECT_TRUE(unzip32.Has((std::string("UnZip") + suffix).c_str())) << suffix;
        EXPECT_TRUE(lmzip32.Has((std::string("Unzip") + suffix).c_str())) << suffix;
    }
    // Nothing of the engine leaks out of the shared objects.
    EXPECT_FALSE(zip32j.Has("_ZN6mizuru3zip4ListERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"));
}

// The drop window's road: memo.txt packed with a = 1, then a second file into the same archive.
TEST_F(Zip32Libraries, MainRoadPackThenListExtractAndMemory) {
    Make("memo.txt", Text(50));
    Make("memo.doc", RandomBytes(4000, 4));
    std::string archive = dir / "memo.zip";
    // The order in a ZIP32J text is switches, archive, base directory, then the names to pack. The
    // second command finds the archive already there and adds to it.
    auto packed = Call(zip32j, "Zip", " -S -D  " + Q(archive) + " " + Q(Base()) + " \"memo.txt\" ");
    ASSERT_EQ(packed.code, 0) << packed.output;
    ASSERT_EQ(Call(zip32j, "Zip", " -S -D  " + Q(archive) + " " + Q(Base()) + " \"memo.doc\" ").code, 0);
    auto test = RunTool("unzip -t " + Quote(archive));
    EXPECT_EQ(test.status, 0) << test.output;

    auto members = ListThrough(unzip32, "UnZip", archive);
    // The next lines index the first member, so a wrong count has to stop the test here. Members
    // come in the order they were packed: memo.txt, then memo.doc.
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].name, "memo.txt");
    EXPECT_EQ(members[0].size, Text(50).size());
    EXPECT_EQ(members[0].mode, "deflate");
    EXPECT_EQ(NamesOf(ListThrough(lmzip32, "Unzip", archive, "*.doc")), std::vector<std::string>{"memo.doc"});

    // The pattern selects memo.txt alone, and the library creates the "out" directory itself.
    auto extracted = Call(unzip32, "UnZip", " -x  --i   " + Q(archive) + " " + Q(dir / "out/") + " \"*.txt\" ");
    EXPECT_EQ(extracted.code, 0) << extracted.output;
    EXPECT_EQ(ReadFile(dir.path() / "out/memo.txt"), Text(50));
    EXPECT_FALSE(fs::exists(dir.path() / "out/memo.doc"));

    char buffer[8];
    uint32_t written = 0;
    auto extractMem = unzip32.Get<MZ_EXTRACTMEM_PROC>("UnZipExtractMem");
    std::string memCommand = "   " + Q(archive) + " \"memo.txt\" ";
    EXPECT_EQ(extractMem(0, memCommand.c_str(), buffer, sizeof buffer, nullptr, nullptr, &written),
              MZ_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(written, sizeof buffer);
    EXPECT_EQ(std::string(buffer, 8), Text(50).substr(0, 8));
    // The same command text with enough room: now written is the member's full size, and only that
    // much of the buffer is compared.
    std::vector<char> big(10000);
    EXPECT_EQ(extractMem(0, memCommand.c_str(), big.data(), 10000, nullptr, nullptr, &written), 0);
    EXPECT_EQ(std::string(big.data(), written), Text(50));
}

// One row of the switch table: the switches to pack with and what the archive must then hold. The
// members are a set because their order is not part of the check.
struct SwitchCase {
    const char *label;
    const char *switches;
    std::set<std::string> expectedMembers;
    uint16_t expectedMethod;  // of a.txt
};

class Zip32jSwitches : public Zip32Libraries, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(Zip32jSwitches, PackWithSwitches) {
    Make("a.txt", Text(100));
    Make(".hidden", "h");
    Make("sub/a.txt", "nested a");
    Make("sub/b.bin", "b");
    std::string archive = dir / "s.zip";
    auto packed = Call(zip32j, "Zip",
                       std::string(" ") + GetParam().switches + "  " + Q(archive) + " " + Q(Base()) +
                           " \"a.txt\" \".hidden\" \"sub/*.bin\" ");
    ASSERT_EQ(packed.code, 0) << packed.output;
    std::set<std::string> names;
    for (const auto &m : ListThrough(unzip32, "UnZip", archive)) names.insert(m.name);
    EXPECT_EQ(names, GetParam().expectedMembers);
    // zipinfo's short listing shows "stor" for a stored member and a word starting with "def" for
    // a deflated one, whatever the level. Text(100) compresses well, so it is stored only when the
    // switches ask for it.
    auto info = RunTool("zipinfo " + Quote(archive) + " a.txt");
    EXPECT_NE(info.output.find(GetParam().expectedMethod == 0 ? "stor" : "def"), std::string::npos) << info.output;
    EXPECT_EQ(RunTool("unzip -tq " + Quote(archive)).status, 0);
}

// Without -D the directory gets a member of its own, "sub/"; with -D it is left out. With -j,
// sub/b.bin loses its path and becomes b.bin. The labels become part of the test names, so they
// must be unique and use letters and digits only.
INSTANTIATE_TEST_SUITE_P(Table, Zip32jSwitches,
                         ::testing::Values(SwitchCase{"mainRoad", "-S -D", {"a.txt", ".hidden", "sub/b.bin"}, 8},
                                           SwitchCase{
                                               "directoryEntries", "-S", {"a.txt", ".hidden", "sub/", "sub/b.bin"}, 8},
                                           SwitchCase{"stored", "-S -D -0", {"a.txt", ".hidden", "sub/b.bin"}, 0},
                                           SwitchCase{"level9", "-S -D -9", {"a.txt", ".hidden", "sub/b.bin"}, 8},
                                           SwitchCase{"junkPaths", "-S -D -j", {"a.txt", ".hidden", "b.bin"}, 8},
                                           SwitchCase{"recurseQuietUpdateAndIgnored",
                                                      "-S -D -v -q -r -o -u -FF -k",
                                                      {"a.txt", "sub/a.txt", ".hidden", "sub/b.bin"},
                                                      8}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(Zip32Libraries, HiddenFilesNeedS) {
    Make("a.txt", "a");
    Make(".hidden", "h");
    std::string archive = dir / "h.zip";
    // No -S here: the pattern "*" then passes over .hidden, while the same file goes in when the
    // switch table above packs it with -S.
    ASSERT_EQ(Call(zip32j, "Zip", " -D  " + Q(archive) + " " + Q(Base()) + " \"*\" ").code, 0);
    EXPECT_EQ(NamesOf(ListThrough(unzip32, "UnZip", archive)), std::vector<std::string>{"a.txt"});
}

TEST_F(Zip32Libraries, BadCommandTextsGiveCodesAndMessages) {
    Make("a.txt", "a");
    std::string archive = dir / "bad.zip";
    // One bad command text, the code it must return and a piece of text its message must contain,
    // so that the user learns which switch or file was meant. The lib pointers refer to the
    // fixture's members, which outlive the array.
    struct Case {
        const Library *lib;
        const char *entry;
        std::string text;
        int32_t code;
        const char *inMessage;
    } cases[] = {
        {&zip32j, "Zip", " --5  " + Q(archive) + " " + Q(Base()) + " \"a.txt\" ", MZ_ERROR_COMMAND_NAME, "-5"},
        // The level switch (-0 to -9) has no name: the message names the switch given.
        {&zip32j, "Zip", " -Z  " + Q(archive) + " \"a.txt\" ", MZ_ERROR_COMMAND_NAME, "unknown switch -Z"},
        {&zip32j, "Zip", " -S -D  ", MZ_ERROR_COMMAND_NAME, "archive"},
        {&zip32j, "Zip", " -S -D  " + Q(archive) + " " + Q(Base()) + " \"missing.txt\" ", MZ_ERROR_NOT_EXIST,
         "missing.txt"},
        {&zip32j, "Zip", " -S  " + Q(archive) + " \"@" + dir / "no-such-list" + "\" ", MZ_ERROR_RESPONSE_READ,
         "no-such-list"},
        {&unzip32, "UnZip", " -x -q " + Q(archive) + " ", MZ_ERROR_COMMAND_NAME, "-q"},
        {&unzip32, "UnZip", " -x  " + Q(dir / "none.zip") + " ", MZ_ERROR_NOT_FIND_ARC_FILE, "none.zip"},
        {&zip32j, "Zip", " -S -D  " + Q(archive) + " \"unterminated ", MZ_ERROR_COMMAND_NAME, "quote"},
    };
    // EXPECT and not ASSERT, so that one wrong row does not hide the rows after it; the command
    // text is printed to tell them apart.
    for (const auto &c : cases) {
        auto outcome = Call(*c.lib, c.entry, c.text);
        EXPECT_EQ(outcome.code, c.code) << c.text << "\n" << outcome.output;
        EXPECT_NE(outcome.output.find(c.inMessage), std::string::npos) << c.text << "\n" << outcome.output;
    }
    // None of the failed commands may leave an archive behind, not even the one that got as far as
    // looking for missing.txt.
    EXPECT_FALSE(fs::exists(archive));
    // A null output buffer with size 0 is fine; a tiny buffer is cut and terminated.
    EXPECT_EQ(zip32j.Get<MZ_COMMAND_PROC>("Zip")(0, " -Z \"x.zip\" ", nullptr, 0), MZ_ERROR_COMMAND_NAME);
    // Filled with 'x' and without a terminator on purpose. If the library wrote no terminator,
    // strnlen would return 4; 3 means three characters and a NUL in the last byte.
    char tiny[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(zip32j.Get<MZ_COMMAND_PROC>("Zip")(0, " -Z \"x.zip\" ", tiny, sizeof tiny), MZ_ERROR_COMMAND_NAME);
    EXPECT_EQ(strnlen(tiny, 4), 3u);
}

TEST_F(Zip32Libraries, OutputFollowsVerbositySwitches) {
    Make("a.txt", "a");
    // With no verbosity switch the output has the closing summary only, -v adds a line for each
    // file, and -q silences both.
    struct Case {
        const char *switches;
        bool summary;
        bool perFile;
    } cases[] = {{"-D", true, false}, {"-D -v", true, true}, {"-D -q", false, false}};
    for (const auto &c : cases) {
        // The switches are part of the file name, so each row packs into a new archive, for
        // example "v-D -v.zip". The blank in it is why the path must be quoted.
        std::string archive = dir / (std::string("v") + c.switches + ".zip");
        auto packed =
            Call(zip32j, "Zip", std::string(" ") + c.switches + "  " + Q(archive) + " " + Q(Base()) + " \"a.txt\" ");
        ASSERT_EQ(packed.code, 0) << packed.output;
        // Comparing "was it found" with the expected flag checks both directions: the text must be
        // there when it is due and absent when it is not.
        EXPECT_EQ(packed.output.find("written to") != std::string::npos, c.summary)
            << c.switches << ": " << packed.output;
        EXPECT_EQ(packed.output.find("added: a.txt") != std::string::npos, c.perFile)
            << c.switches << ": " << packed.output;
    }
}

// Names reach ZIP32J and UNZIP32 with '[' written "[[]"; LMZIP takes them literally.
TEST_F(Zip32Libraries, BracketNamesInEveryDialect) {
    // The two names are a trap for each other: read as a pattern, "a[1].txt" matches a1.txt and
    // not the file of that name. In "a[[]1].txt" the class "[[]" stands for one '[', and "1].txt"
    // then matches as it is written.
    Make("a[1].txt", "bracket");
    Make("a1.txt", "no bracket");
    std::string archive = dir / "b.zip";
    ASSERT_EQ(Call(zip32j, "Zip", " -D  " + Q(archive) + " " + Q(Base()) + " \"a[[]1].txt\" ").code, 0);
    EXPECT_EQ(NamesOf(ListThrough(unzip32, "UnZip", archive)), std::vector<std::string>{"a[1].txt"});
    // A class matches one character: a[1x].txt names a1.txt only.
    ASSERT_EQ(Call(zip32j, "Zip", " -D  " + Q(archive) + " " + Q(Base()) + " \"a[1x].txt\" ").code, 0);
    // The second pack added a1.txt after the member that was already there; the class [1x] did not
    // match the '[' of the other name.
    EXPECT_EQ(NamesOf(ListThrough(unzip32, "UnZip", archive)), (std::vector<std::string>{"a[1].txt", "a1.txt"}));

    // Extraction and the deletion further down read the escaped form in the same way as packing
    // does.
    auto extracted = Call(unzip32, "UnZip", " -x  " + Q(archive) + " " + Q(dir / "out/") + " \"a[[]1].txt\" ");
    EXPECT_EQ(extracted.code, 0) << extracted.output;
    EXPECT_EQ(ReadFile(dir.path() / "out/a[1].txt"), "bracket");
    EXPECT_FALSE(fs::exists(dir.path() / "out/a1.txt"));

    ASSERT_EQ(Call(zip32j, "Zip", " -d  " + Q(archive) + " \"a[[]1].txt\" ").code, 0);
    EXPECT_EQ(NamesOf(ListThrough(unzip32, "UnZip", archive)), std::vector<std::string>{"a1.txt"});
}

// LMZIP's packing dialect: -ru, names relative to the current directory, taken literally;
// only what was named goes in (the component has listed the files itself).
TEST_F(Zip32Libraries, LmzipPacksInItsOwnDialectAndZip32jDialect) {
    Make("a[1].txt", "bracket");
    Make("deep/a[1].txt", "deeper");
    std::string archive = dir / "lm.zip";
    // The current directory belongs to the whole process. It is put back straight after the calls
    // and before any ASSERT, since a failed ASSERT returns at once and would leave later tests
    // running inside a scratch directory.
    auto previous = fs::current_path();
    fs::current_path(dir.path());
    // This dialect has no base directory in the text, which is why the current directory had to
    // change, and the brackets are not escaped.
    auto packed = Call(lmzip32, "Zip", "-ru  " + Q(archive) + " \"a[1].txt\" ");
    fs::current_path(previous);
    ASSERT_EQ(packed.code, 0) << packed.output;
    EXPECT_EQ(NamesOf(ListThrough(lmzip32, "Unzip", archive)), std::vector<std::string>{"a[1].txt"});

    // -j: two named files that would both be stored as a[1].txt are refused, nothing written.
    fs::current_path(dir.path());
    // -j drops "deep/", so both files would become a[1].txt. The next command names the same
    // nested file without -j; there the path keeps the two members apart.
    packed = Call(lmzip32, "Zip", "-ru -o -j  " + Q(dir / "flat.zip") + " \"a[1].txt\" \"deep/a[1].txt\" ");
    auto kept = Call(lmzip32, "Zip", "-ru  " + Q(archive) + " \"deep/a[1].txt\" ");
    fs::current_path(previous);
    EXPECT_EQ(packed.code, MZ_ERROR_SAME_NAME) << packed.output;
    EXPECT_FALSE(fs::exists(dir.path() / "flat.zip"));
    ASSERT_EQ(kept.code, 0) << kept.output;
    EXPECT_EQ(NamesOf(ListThrough(lmzip32, "Unzip", archive)), (std::vector<std::string>{"a[1].txt", "deep/a[1].txt"}));

    // The same library reads ZIP32J texts when standing in for libzip32j.
    ASSERT_EQ(Call(lmzip32, "Zip", " -d  " + Q(archive) + " \"deep/*\" ").code, 0);
    EXPECT_EQ(NamesOf(ListThrough(lmzip32, "Unzip", archive)), std::vector<std::string>{"a[1].txt"});
    // No member pattern follows the output directory, so everything in the archive is extracted.
    auto extracted = Call(lmzip32, "Unzip", " -x -o  " + Q(archive) + " " + Q(dir / "out/") + " ");
    EXPECT_EQ(extracted.code, 0) << extracted.output;
    EXPECT_EQ(ReadFile(dir.path() / "out/a[1].txt"), "bracket");
}

TEST_F(Zip32Libraries, UnzipOverwriteAndJunkSwitches) {
    Make("d/x.txt", "new");
    std::string archive = dir / "u.zip";
    ASSERT_EQ(Call(zip32j, "Zip", " -r  " + Q(archive) + " " + Q(Base()) + " \"d\" ").code, 0);
    // A file of the same name with other contents is already in the way. Without -o it is kept and
    // the command reports that it exists; with -o it is replaced.
    WriteFile(dir.path() / "out/d/x.txt", "mine");
    auto kept = Call(unzip32, "UnZip", " -x  --i  " + Q(archive) + " " + Q(dir / "out/") + " ");
    EXPECT_EQ(kept.code, MZ_ERROR_ALREADY_EXIST) << kept.output;
    EXPECT_EQ(ReadFile(dir.path() / "out/d/x.txt"), "mine");
    EXPECT_EQ(Call(unzip32, "UnZip", " -x -o  " + Q(archive) + " " + Q(dir / "out/") + " ").code, 0);
    EXPECT_EQ(ReadFile(dir.path() / "out/d/x.txt"), "new");
    // -j drops the member's directory: d/x.txt comes out as flat/x.txt.
    EXPECT_EQ(Call(unzip32, "UnZip", " -x -o --i -j  " + Q(archive) + " " + Q(dir / "flat/") + " ").code, 0);
    EXPECT_EQ(ReadFile(dir.path() / "flat/x.txt"), "new");
}

// An archive that would expand beyond the limit is stopped before its first byte, by extracting
// and by ExtractMem; --no-expansion-limit lifts the limit (a member that only claims 2 GiB then
// fails on its data instead).
TEST_F(Zip32Libraries, TheExpansionLimitAndItsSwitch) {
    const std::string bomb = MIZURU_TEST_SOURCE_DIR "/tests/zip/data/zeros-1536m-bzip2.zip";
    auto stopped = Call(unzip32, "UnZip", " -x -o  " + Q(bomb) + " " + Q(dir / "out/") + " ");
    EXPECT_EQ(stopped.code, MZ_ERROR_EXPANSION_LIMIT) << stopped.output;
    // The message has to name the switch that lifts the limit, so that a user with a genuine
    // archive of this kind knows what to do.
    EXPECT_NE(stopped.output.find("--no-expansion-limit"), std::string::npos) << stopped.output;
    EXPECT_FALSE(fs::exists(dir.path() / "out/zeros.bin"));
    // Here the caller's buffer is the bound: the entry can write no more than 1 MiB, and it
    // answers with the code for a small buffer, not the one for the expansion limit.
    std::string buffer(1 << 20, '\0');
    uint32_t written = 0;
    const std::string memText = Q(bomb) + " " + Q("zeros.bin");
    EXPECT_EQ(unzip32.Get<MZ_EXTRACTMEM_PROC>("UnZipExtractMem")(0, memText.c_str(), buffer.data(),
                                                                 uint32_t(buffer.size()), nullptr, nullptr, &written),
              MZ_ERROR_BUFFER_TOO_SMALL)
        << "a buffer of 1 MiB bounds it";

    // The same claim of 2 GiB in both headers over 300 KB of text.
    Make("t.txt", Text(10000));
    std::string archive = dir / "claims.zip";
    ASSERT_EQ(Call(zip32j, "Zip", " " + Q(archive) + " " + Q(Base()) + " " + Q("t.txt")).code, 0);
    std::string bytes = ReadFile(archive);
    // The uncompressed size sits at offset 22 of a local header and at offset 24 of a central one;
    // the signature's third byte, 3 or 1, tells them apart. Finding the first match is enough, as
    // the archive has one member.
    for (const char *signature : {"PK\x03\x04", "PK\x01\x02"}) {
        const size_t at = bytes.find(signature) + (signature[2] == 3 ? 22 : 24);
        // Little-endian 00 00 00 80 is 0x80000000, or 2147483648 bytes, while the data inflates to
        // 408890. The explicit length 4 is needed because the text starts with NUL bytes and would
        // otherwise be empty.
        bytes.replace(at, 4, std::string("\0\0\0\x80", 4));
    }
    WriteFile(archive, bytes);
    EXPECT_EQ(Call(unzip32, "UnZip", " -x -o  " + Q(archive) + " " + Q(dir / "out/") + " ").code,
              MZ_ERROR_EXPANSION_LIMIT);
    // With the limit lifted the member is really decoded. Its data ends long before the claimed
    // size, so the command fails and no t.txt is left in the output directory.
    auto lifted = Call(unzip32, "UnZip", " -x -o --no-expansion-limit  " + Q(archive) + " " + Q(dir / "out/") + " ");
    EXPECT_EQ(lifted.code, MZ_ERROR_FILE_CRC) << lifted.output;
    EXPECT_FALSE(fs::exists(dir.path() / "out/t.txt"));
}

TEST_F(Zip32Libraries, ResponseFileFreshenAndDelete) {
    Make("one.txt", "1");
    Make("two.txt", "2");
    Make("three.txt", "3");
    // The response file mixes quoted and bare names, and CRLF and LF line ends; all three names
    // must be read without stray quotes or carriage returns, in the order listed.
    WriteFile(dir.path() / "list.txt", "\"one.txt\"\r\n\"two.txt\"\r\nthree.txt\n");
    std::string archive = dir / "r.zip";
    ASSERT_EQ(Call(zip32j, "Zip", " -D  " + Q(archive) + " " + Q(Base()) + " \"@" + dir / "list.txt" + "\" ").code, 0);
    EXPECT_EQ(NamesOf(ListThrough(unzip32, "UnZip", archive)),
              (std::vector<std::string>{"one.txt", "two.txt", "three.txt"}));

    WriteFile(dir.path() / "two.txt", "2 changed");
    // ZIP's basic time stamps have a resolution of two seconds, and the file was packed a moment
    // ago. An hour's step makes it newer than its member beyond doubt.
    fs::last_write_time(dir.path() / "two.txt", fs::last_write_time(dir.path() / "two.txt") + std::chrono::hours(1));
    Make("four.txt", "4");
    // -f is given no names: it refreshes members from the files below the base directory. four.txt
    // is there too but has no member, so the count stays at 3.
    auto freshened = Call(zip32j, "Zip", "-f   " + Q(archive) + " " + Q(Base()) + " ");
    EXPECT_EQ(freshened.code, 0) << freshened.output;
    EXPECT_EQ(ListThrough(unzip32, "UnZip", archive).size(), 3u);
    char buffer[16];
    uint32_t written = 0;
    std::string mem = " " + Q(archive) + " \"two.txt\" ";
    ASSERT_EQ(
        unzip32.Get<MZ_EXTRACTMEM_PROC>("UnZipExtractMem")(0, mem.c_str(), buffer, 16, nullptr, nullptr, &written), 0);
    EXPECT_EQ(std::string(buffer, written), "2 changed");

    // "t*.txt" matches two.txt and three.txt. A pattern that matches nothing, as in the last call,
    // gives a warning code and not 0.
    EXPECT_EQ(Call(zip32j, "Zip", "-d   " + Q(archive) + " \"t*.txt\" ").code, 0);
    EXPECT_EQ(NamesOf(ListThrough(unzip32, "UnZip", archive)), std::vector<std::string>{"one.txt"});
    EXPECT_EQ(Call(zip32j, "Zip", "-d   " + Q(archive) + " \"nothing*\" ").code, MZ_WARNING_NOTHING_DONE);
}

// MakeSfx joins a stub and the archive, then sends "-A " and the name, unquoted.
TEST_F(Zip32Libraries, SelfExtractingAdjustAndStubRemoval) {
    Make("a.txt", Text(20));
    std::string archive = dir / "a.zip";
    ASSERT_EQ(Call(zip32j, "Zip", " -D  " + Q(archive) + " " + Q(Base()) + " \"a.txt\" ").code, 0);
    std::string plain = ReadFile(archive);
    fs::create_directories(dir.path() / "with blank");
    std::string exe = dir / "with blank/a.EXE";
    // The 1500 bytes in front stand in for the stub. They move the archive, so the offsets stored
    // in it are 1500 too small until -A corrects them.
    WriteFile(exe, std::string(1500, '\x90') + plain);
    // Everything after "-A " is the file name, blanks included; the directory "with blank" is
    // there to check this.
    auto adjusted = Call(zip32j, "Zip", "-A " + exe);
    ASSERT_EQ(adjusted.code, 0) << adjusted.output;
    auto test = RunTool("unzip -t " + Quote(exe));
    EXPECT_EQ(test.status, 0) << test.output;
    // unzip complains of extra bytes in front when the offsets do not allow for them, so the
    // absence of that text shows that they were adjusted.
    EXPECT_EQ(test.output.find("extra bytes"), std::string::npos) << test.output;
    EXPECT_EQ(NamesOf(ListThrough(unzip32, "UnZip", exe)), std::vector<std::string>{"a.txt"});

    // -J takes the stub off and moves the offsets back, which must give the archive from before,
    // byte for byte.
    ASSERT_EQ(Call(zip32j, "Zip", " -J  " + Q(exe) + " ").code, 0);
    EXPECT_EQ(ReadFile(exe), plain);
}

TEST_F(Zip32Libraries, CheckAndProbe) {
    Make("a.txt", Text(500));
    std::string archive = dir / "c.zip";
    ASSERT_EQ(Call(zip32j, "Zip", " -D  " + Q(archive) + " " + Q(Base()) + " \"a.txt\" ").code, 0);
    std::string damaged = dir / "damaged.zip";
    std::string bytes = ReadFile(archive);
    // One flipped bit that leaves the headers readable: the rapid check still accepts the file,
    // and the full CRC check, which decodes the data, does not.
    bytes[100] ^= 0x40;
    WriteFile(damaged, bytes);
    std::string garbage = Make("garbage.zip", RandomBytes(1000, 3));

    auto check = unzip32.Get<MZ_CHECKARCHIVE_PROC>("UnZipCheckArchive");
    auto open = unzip32.Get<MZ_OPENARCHIVE_PROC>("UnZipOpenArchive");
    struct Case {
        std::string path;
        int32_t mode;
        int32_t valid;
    } cases[] = {
        {archive, MZ_CHECKARCHIVE_RAPID, 1},          {archive, MZ_CHECKARCHIVE_BASIC, 1},
        {archive, MZ_CHECKARCHIVE_FULLCRC, 1},        {damaged, MZ_CHECKARCHIVE_RAPID, 1},
        {damaged, MZ_CHECKARCHIVE_FULLCRC, 0},        {garbage, MZ_CHECKARCHIVE_RAPID, 0},
        {dir / "none.zip", MZ_CHECKARCHIVE_RAPID, 0}, {archive, MZ_CHECKARCHIVE_FULLCRC | MZ_CHECKARCHIVE_ALL, 1},
    };
    // The entry's answer counts as yes or no, so any non-zero value means valid.
    for (const auto &c : cases)
        EXPECT_EQ(check(c.path.c_str(), c.mode) != 0, c.valid != 0) << c.path << " mode " << c.mode;
    // Probing something that is no archive, or is not there at all, must give handle 0.
    EXPECT_EQ(open(0, garbage.c_str(), MZ_M_PROBE), 0u);
    EXPECT_EQ(open(0, (dir / "none.zip").c_str(), MZ_M_PROBE), 0u);
    auto extracted = Call(unzip32, "UnZip", " -x  " + Q(damaged) + " " + Q(dir / "out/") + " ");
    // The check takes any code from 0x8000 up and does not insist on one. What it does insist on
    // is that no damaged a.txt is left behind.
    EXPECT_GE(extracted.code, 0x8000) << extracted.output;
    EXPECT_FALSE(fs::exists(dir.path() / "out/a.txt"));
    // 12345 is a handle that no open in this test returned; closing it must give an error code and
    // not a crash.
    EXPECT_EQ(unzip32.Get<MZ_CLOSEARCHIVE_PROC>("UnZipCloseArchive")(12345), MZ_ERROR_HARC_ISNOT_OPENED);
}

// An archive cut inside its central directory, through the entries: every member extracts and
// lists, and each entry says the archive is damaged (tests/zip/data/foreign/README.md). An old
// method lists under its number and extracts.
TEST_F(Zip32Libraries, DamagedAndOldArchivesThroughTheEntries) {
    const std::string foreign = MIZURU_TEST_SOURCE_DIR "/tests/zip/data/foreign/";
    const std::string cut = foreign + "cut-in-central-directory.zip";
    auto extracted = Call(unzip32, "UnZip", " -x  " + Q(cut) + " " + Q(dir / "out/") + " ");
    EXPECT_EQ(extracted.code, MZ_ERROR_HEADER_BROKEN) << extracted.output;
    // The error code does not mean that nothing was extracted: all three files must be there
    // although the command reports a broken header.
    for (const char *name : {"a.txt", "b.bin", "c.txt"}) EXPECT_TRUE(fs::is_regular_file(dir.path() / "out" / name));
    EXPECT_EQ(NamesOf(ListThrough(unzip32, "UnZip", cut)), (std::vector<std::string>{"a.txt", "b.bin", "c.txt"}));
    auto open = unzip32.Get<MZ_OPENARCHIVE_PROC>("UnZipOpenArchive");
    auto first = unzip32.Get<MZ_FINDFIRST_PROC>("UnZipFindFirst");
    auto next = unzip32.Get<MZ_FINDNEXT_PROC>("UnZipFindNext");
    // ListThrough drops the code that ends its loop, so the members are walked again by hand.
    // Opening succeeds; the damage is reported only after the last member, in place of the normal
    // end.
    MZ_HARC handle = open(0, cut.c_str(), 0);
    ASSERT_NE(handle, 0u);
    MZ_INDIVIDUALINFO info;
    int32_t rc = first(handle, "", &info);
    while (rc == 0) rc = next(handle, &info);
    EXPECT_EQ(rc, MZ_ERROR_HEADER_BROKEN);
    unzip32.Get<MZ_CLOSEARCHIVE_PROC>("UnZipCloseArchive")(handle);
    EXPECT_EQ(unzip32.Get<MZ_CHECKARCHIVE_PROC>("UnZipCheckArchive")(cut.c_str(), MZ_CHECKARCHIVE_RAPID), 0);

    const std::string shrunk = foreign + "shrink-by-hwzip.zip";
    const auto members = ListThrough(unzip32, "UnZip", shrunk);
    ASSERT_EQ(members.size(), 1u);
    // Method 1, Shrink, has no name in the listing, so the mode is "m" and the number.
    EXPECT_EQ(members[0].mode, "m1");
    EXPECT_EQ(Call(unzip32, "UnZip", " -x  " + Q(shrunk) + " " + Q(dir / "old/") + " ").code, 0);
    // 7z extracts into "peer" below the scratch directory, because -o is relative to the directory
    // the command changed to. Its result is the reference for ours.
    ASSERT_EQ(RunTool("cd " + Quote(dir / "") + " && 7z x -y -opeer " + Quote(shrunk)).status, 0);
    EXPECT_EQ(ReadFile(dir.path() / "old/shrink-input.txt"), ReadFile(dir.path() / "peer/shrink-input.txt"));
}

// Progress reaches the owner window; a non-zero answer stops the command, which returns 32800
// and leaves the old archive whole.
TEST_F(Zip32Libraries, ProgressAndCancelThroughTheOwnerWindow) {
    Make("small.txt", "small");
    std::string archive = dir / "p.zip";
    // The cancelled command needs an existing archive to work on; its bytes are kept to show that
    // nothing in it changed.
    ASSERT_EQ(Call(zip32j, "Zip", " -D  " + Q(archive) + " " + Q(Base()) + " \"small.txt\" ").code, 0);
    std::string before = ReadFile(archive);
    Make("big.bin", RandomBytes(4 << 20, 8));

    // Registered messages get their number at run time. The test and the library agree on it
    // because both register the same name.
    uint32_t message = MzRegisterWindowMessage(MZ_WM_ARCEXTRACT);
    std::vector<uint32_t> states;
    std::vector<std::string> sources;
    // The window's callback captures this by reference: clearing it later lets the same window
    // watch a command without stopping it.
    bool stopInside = true;
    auto window =
        platform::CreateHiddenWindow([&](platform::HWND, uint32_t msg, uintptr_t wParam, intptr_t lParam) -> intptr_t {
            // Other messages may reach the window too; they must be neither recorded nor answered
            // with a cancel.
            if (msg != message) return 0;
            states.push_back(static_cast<uint32_t>(wParam));
            auto *record = reinterpret_cast<const char *>(lParam);
            sources.emplace_back(record + MZ_EXTRACTINGINFOEX_SOURCE_OFFSET);
            // Only the in-process message is answered with 1, so the command has begun on big.bin
            // before it is stopped.
            return stopInside && wParam == MZ_ARCEXTRACT_INPROCESS ? 1 : 0;
        });
    auto cancelled = Call(zip32j, "Zip", " -D  " + Q(archive) + " " + Q(Base()) + " \"big.bin\" ", window);
    EXPECT_EQ(cancelled.code, MZ_ERROR_USER_CANCEL) << cancelled.output;
    EXPECT_EQ(ReadFile(archive), before);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), static_cast<uint32_t>(MZ_ARCEXTRACT_BEGIN));
    EXPECT_EQ(sources.front(), dir / "big.bin");
    // Three entries are small.txt, p.zip and big.bin. A temporary archive left by the cancelled
    // command would be a fourth.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);

    // The window registered with SetOwnerWindowEx gets the extraction's progress.
    stopInside = false;
    states.clear();
    // Call() passes window 0 below, so the messages can arrive only through this registration. It
    // is withdrawn before the window is destroyed.
    ASSERT_EQ(unzip32.Get<MZ_SETOWNERWINDOWEX_PROC>("UnZipSetOwnerWindowEx")(window, nullptr), 1);
    EXPECT_EQ(Call(unzip32, "UnZip", " -x  " + Q(archive) + " " + Q(dir / "out/") + " ").code, 0);
    EXPECT_EQ(unzip32.Get<MZ_KILLOWNERWINDOWEX_PROC>("UnZipKillOwnerWindowEx")(window), 1);
    // A set, because the number of messages does not matter. The 5 bytes of small.txt are finished
    // without an in-process message.
    EXPECT_EQ(std::set<uint32_t>(states.begin(), states.end()),
              (std::set<uint32_t>{MZ_ARCEXTRACT_OPEN, MZ_ARCEXTRACT_BEGIN, MZ_ARCEXTRACT_END}));
    platform::DestroyWindow(window);
}

// A call into a library from its own progress message, while one of its commands runs, is
// refused; the library answers again once the command has returned. liblmzip32's packing and
// extracting entries are one library with one state.
TEST_F(Zip32Libraries, ACallFromInsideARunningCommandIsRefused) {
    Make("a.txt", Text(50));
    std::string archive = dir / "busy.zip";
    ASSERT_EQ(Call(lmzip32, "Zip", " -D  " + Q(archive) + " " + Q(Base()) + " \"a.txt\" ").code, 0);
    auto openArchive = lmzip32.Get<MZ_OPENARCHIVE_PROC>("UnzipOpenArchive");
    auto findFirst = lmzip32.Get<MZ_FINDFIRST_PROC>("UnzipFindFirst");
    auto extract = lmzip32.Get<MZ_COMMAND_PROC>("Unzip");
    // Opened before the command starts, so that a refusal inside it cannot be blamed on the
    // handle; the same handle works again after the command.
    const MZ_HARC handle = openArchive(0, archive.c_str(), 0);
    ASSERT_NE(handle, 0u);

    const uint32_t message = MzRegisterWindowMessage(MZ_WM_ARCEXTRACT);
    const std::string extractText = " -x  " + Q(archive) + " " + Q(dir / "out/") + " ";
    std::vector<int64_t> inside;  // what the calls made from the first progress message answered
    auto window = platform::CreateHiddenWindow([&](platform::HWND, uint32_t msg, uintptr_t, intptr_t) -> intptr_t {
        // Once the answers are in, later progress messages are let through, so the three calls are
        // made a single time.
        if (msg != message || !inside.empty()) return 0;
        char output[256];
        // A braced list is evaluated from left to right, so the answers stand in the order of the
        // calls. An open has no room for an error code and answers with handle 0; the other two
        // return the code for a running command.
        inside = {openArchive(0, archive.c_str(), 0), findFirst(handle, "*", nullptr),
                  extract(0, extractText.c_str(), output, sizeof output)};
        return 0;
    });
    auto packed = Call(lmzip32, "Zip", " -D  " + Q(archive) + " " + Q(Base()) + " \"a.txt\" ", window);
    // The refused calls must not disturb the command they came from: it still ends with 0, and the
    // refused extraction has created no output directory.
    EXPECT_EQ(packed.code, 0) << packed.output;
    EXPECT_EQ(inside, (std::vector<int64_t>{0, MZ_ERROR_ALREADY_RUNNING, MZ_ERROR_ALREADY_RUNNING}));
    EXPECT_FALSE(fs::exists(dir.path() / "out"));

    EXPECT_EQ(findFirst(handle, "*", nullptr), 0);
    EXPECT_EQ(lmzip32.Get<MZ_CLOSEARCHIVE_PROC>("UnzipCloseArchive")(handle), 0);
    platform::DestroyWindow(window);
}

// libbz2 is loaded only when a bzip2 member is read. Where it cannot be used (here a libbz2
// without its entries comes first in the library path), that member is an error that names
// it, and the deflate member beside it still comes out.
TEST_F(Zip32Libraries, ABzip2MemberWithoutAUsableLibbz2IsAnErrorTheOthersExtract) {
    Make("plain.txt", Text(200));
    Make("squeezed.txt", Text(300));
    const std::string archive = dir / "mixed.zip";
    // Two runs of zip, because -Z sets the method for the whole run: plain.txt is deflated,
    // squeezed.txt is compressed with bzip2.
    ASSERT_EQ(RunTool("cd " + Quote(Base()) + " && zip -q " + Quote(archive) + " plain.txt && zip -q -Z bzip2 " +
                      Quote(archive) + " squeezed.txt")
                  .status,
              0);
    const std::string out = dir / "out/";
    // This needs a process of its own: the dynamic loader reads LD_LIBRARY_PATH when a program
    // starts, so setting it in the running test would have no effect. Input comes from /dev/null
    // so that the program cannot wait for an answer.
    const auto run = RunTool("env LD_LIBRARY_PATH=" + Quote(MIZURU_TEST_STUB_BZIP2_DIR) + " " +
                             Quote(test_support::mizuruArcPath()) + " extract -C " + Quote(out) + " " + Quote(archive) +
                             " </dev/null");
    EXPECT_NE(run.status, 0);
    // The output must name both the member that failed and the library that was needed for it.
    EXPECT_NE(run.output.find("squeezed.txt"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("libbz2"), std::string::npos) << run.output;
    EXPECT_EQ(ReadFile(dir.path() / "out" / "plain.txt"), Text(200));
    EXPECT_FALSE(fs::exists(dir.path() / "out" / "squeezed.txt"));
}

}  // namespace
}  // namespace mizuru::ziptest
