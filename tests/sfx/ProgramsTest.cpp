// The self-extracting programs as a user meets them: made by mizuru-arc (LZH, ZIP, CAB, BGA, tar
// and tgz) or by joining a stub and an archive (bzip2 tar, a peer's ZIP), copied alone into an empty directory and
// run with nothing of ours on the search paths.
#include <sys/stat.h>

#include <functional>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "SfxTestSupport.h"

using namespace sfxtest;

namespace {

const fs::path kStubs = MIZURU_TEST_STUB_DIR;
const std::string kArc = MIZURU_TEST_ARC;

// Only the program path is quoted here. The arguments go to the shell as they stand, so callers
// quote their own paths and patterns.
mizuru::test_support::ShellResult arc(const std::string &arguments) {
    return RunShell(ShellQuote(kArc) + " " + arguments);
}

// Plain concatenation: no offset inside the archive is changed, so a format that stores absolute
// positions still counts from the archive's own start. Mode 0755 makes the result runnable.
void joinStub(const fs::path &stub, const fs::path &archive, const fs::path &program) {
    writeFile(program, readFile(stub) + readFile(archive), 0755);
}

// One way of making a self-extracting program. `features` restricts the source tree to what the
// format can bring back, because the tests compare the unpacked tree with the source and a
// property lost in packing would count as a failure.
struct Family {
    const char *name;
    const char *type;  // mizuru-arc's -T for the families with a library; "" otherwise
    Features features;
    // Makes the program from the tree `source` in `work`; returns its path.
    std::function<fs::path(const fs::path &source, const fs::path &work)> make;
};

// mizuru-arc packs the tree and makes the program in work/made (its -C names the directory).
Family throughMizuruArc(const char *name, const char *type, const char *extension, const char *options = "",
                        Features features = {true, false, false, false, true}) {
    // The capture copies the pointers, not the text they point to. That works for string literals,
    // which last as long as the process; a temporary string's c_str() would dangle by the time
    // make runs.
    return {name, type, features, [=](const fs::path &source, const fs::path &work) {
                const std::string archive = (work / (std::string("x.") + extension)).string();
                // The pattern is quoted so that the shell does not expand it in the test's own
                // working directory; mizuru-arc receives the star and applies it to the source
                // tree.
                const auto packed =
                    arc("pack -C " + ShellQuote(source.string()) + " -o r=1 " + ShellQuote(archive) + " '*'");
                // EXPECT and not ASSERT, since ASSERT returns without a value and this lambda has
                // to return a path. A failed step is therefore reported but make carries on.
                EXPECT_EQ(packed.status, 0) << packed.output;
                fs::create_directories(work / "made");
                const auto made = arc(std::string("sfx ") + options + " -C " + ShellQuote((work / "made").string()) +
                                      " " + ShellQuote(archive));
                EXPECT_EQ(made.status, 0) << made.output;
                return work / "made" / "x.EXE";
            }};
}

// GNU tar packs the tree; mizuru-arc's sfx (the TAR family's MakeSfx) joins kmtarsef.exe and the
// archive, or the test joins them for the one MakeSfx refuses (bzip2).
Family throughTar(const char *name, const char *flags, const char *extension, bool makeSfx) {
    // `flags` has to end in f, because the archive path follows as that option's value: "-czf"
    // gives tar -C source -czf x.tgz . and packs everything below the source, dot files included.
    return {name, "", {true, true, true, true, true}, [=](const fs::path &source, const fs::path &work) {
                const fs::path archive = work / (std::string("x.") + extension);
                EXPECT_EQ(RunShell(std::string("tar -C ") + ShellQuote(source.string()) + " " + flags + " " +
                                   ShellQuote(archive.string()) + " .")
                              .status,
                          0);
                fs::create_directories(work / "made");
                if (!makeSfx) {
                    // Both branches leave the program at the same path, so callers need not know
                    // how it was joined.
                    joinStub(kStubs / "kmtarsef.exe", archive, work / "made" / "x.EXE");
                } else {
                    const auto made =
                        arc("sfx -C " + ShellQuote((work / "made").string()) + " " + ShellQuote(archive.string()));
                    EXPECT_EQ(made.status, 0) << made.output;
                }
                return work / "made" / "x.EXE";
            }};
}

// The names are more than labels: the damage test picks its families by them, leaving out "tar"
// and those that start with "ZIP, ". Renaming an entry can change what that test covers.
std::vector<Family> families() {
    return {
        throughMizuruArc("LZH", "lha", "lzh"),
        throughMizuruArc("ZIP", "zip", "zip"),
        throughMizuruArc("ZIP, windowed program", "zip", "zip", "-o gw=1"),
        throughMizuruArc("CAB", "cab", "cab"),
        throughTar("tar", "-cf", "tar", true),
        throughTar("tar.gz", "-czf", "tgz", true),
        throughTar("tar.bz2", "-cjf", "tar.bz2", false),
        // Info-ZIP's archive joined as it is: its offsets count from the archive, not the file.
        {"ZIP, offsets not adjusted",
         "",
         {true, true, true, false, true},
         [](const fs::path &source, const fs::path &work) {
             // The && keeps zip from packing the wrong directory when cd fails. The archive path
             // is used after the cd, so it has to be absolute. With -r zip descends into
             // directories, and with -y it stores symbolic links as links.
             EXPECT_EQ(RunShell("cd " + ShellQuote(source.string()) + " && zip -qry " +
                                ShellQuote((work / "x.zip").string()) + " .")
                           .status,
                       0);
             joinStub(kStubs / "sfx16.dat", work / "x.zip", work / "x.EXE");
             return work / "x.EXE";
         }},
        // BGA keeps no modes.
        throughMizuruArc("BGA", "bga", "gza", "", {false, false, false, false, true}),
    };
}

// Copies the program alone into a new directory `run` below `work`.
fs::path copyAlone(const fs::path &program, const fs::path &work) {
    // A folder of its own means that whatever else shows up in `run` was written by the program.
    // copy_file throws if x.EXE is already there, so one work directory serves one call.
    const fs::path run = work / "run";
    fs::create_directories(run);
    fs::copy_file(program, run / "x.EXE");
    return run / "x.EXE";
}

class SfxPrograms : public ::testing::Test {
protected:
    // The umask is inherited by the shells and programs started later. Fixing it makes modes
    // independent of who runs the tests: a file created with 0666 becomes 0644 on both sides of a
    // tree comparison.
    void SetUp() override { ::umask(022); }
};

TEST_F(SfxPrograms, EachFamilyUnpacksTheTreeWhereNothingOfOursIsInstalled) {
    for (const Family &family : families()) {
        SCOPED_TRACE(family.name);
        // A new directory for each family, since x.EXE and the source tree would otherwise collide
        // with those of the family before.
        ScratchDir work;
        makeSourceTree(work.path() / "source", family.features);
        const fs::path program = family.make(work.path() / "source", work.path());
        // make reports its own failures without stopping, so this is where a missing program ends
        // the test, before the copy would throw.
        ASSERT_TRUE(fs::exists(program));
        EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none) << "not executable";

        const fs::path copy = copyAlone(program, work.path());
        const auto ran = runIsolated(copy.parent_path(), "./x.EXE");
        EXPECT_EQ(ran.status, 0) << ran.output;
        // The program sits in the folder it unpacked into. Left there, it would be one entry more
        // than the source tree has.
        fs::remove(copy);
        EXPECT_EQ(describeTree(copy.parent_path()), describeTree(work.path() / "source"));
    }
}

// What every Debian system has (apt itself needs the C and C++ runtimes); nothing of ours, and
// no compression library, which may be missing.
TEST_F(SfxPrograms, NeedOnlyTheCAndCxxRuntimes) {
    for (const char *stub : {"sfx16.dat", "kmtarsef.exe", "sfx32gui.dat"}) {
        SCOPED_TRACE(stub);
        const std::string path = ShellQuote((kStubs / stub).string());
        // sed prints just the name between the brackets of each NEEDED line, such as libc.so.6.
        // The status is that of sed, the last command in the pipe, so a failing readelf shows up
        // only as an empty list, which the check on `libraries` catches.
        const auto needed = RunShell("readelf -d " + path + " | sed -n 's/.*(NEEDED).*\\[\\(.*\\)\\]/\\1/p'");
        ASSERT_EQ(needed.status, 0);
        std::istringstream lines(needed.output);
        std::set<std::string> libraries;
        for (std::string line; std::getline(lines, line);) libraries.insert(line);
        EXPECT_FALSE(libraries.empty());
        for (const std::string &library : libraries) {
            // rfind with position 0 is a prefix test, so a version suffix is accepted:
            // libstdc++.so.6 matches "libstdc++.so".
            const bool runtime = library.rfind("libc.so", 0) == 0 || library.rfind("libm.so", 0) == 0 ||
                                 library.rfind("ld-linux", 0) == 0 || library.rfind("libstdc++.so", 0) == 0 ||
                                 library.rfind("libgcc_s.so", 0) == 0;
            EXPECT_TRUE(runtime) << library;
        }
        // readelf shows direct dependencies only; ldd follows them further. With env -i no
        // LD_LIBRARY_PATH from the test run can help a library to be found.
        const auto ldd = RunShell("env -i ldd " + path);
        EXPECT_EQ(ldd.output.find("not found"), std::string::npos) << ldd.output;
        EXPECT_EQ(ldd.output.find("mizuru"), std::string::npos) << ldd.output;
    }
}

// One ZIP program, made once for the tests of its command line, damage and peers.
class SfxZipProgram : public SfxPrograms {
protected:
    // googletest builds a new fixture for each test, so the packing is repeated every time and no
    // test sees files that another left in `run`. The base SetUp goes first because the umask has
    // to be set before the source tree is written.
    void SetUp() override {
        SfxPrograms::SetUp();
        makeSourceTree(work.path() / "source", {true, false, false, false, true});
        program = throughMizuruArc("ZIP", "zip", "zip").make(work.path() / "source", work.path());
        copy = copyAlone(program, work.path());
        run = copy.parent_path();
    }
    // The arguments are shell text, so a value with a space needs its own quotes, as in -d '-odd
    // dir'.
    mizuru::test_support::ShellResult runProgram(const std::string &arguments, const std::string &environment = "") {
        return runIsolated(run, "./x.EXE " + arguments, environment);
    }

    ScratchDir work;
    // `program` stays where it was made, for peers to read; `copy` is the one that runs, and `run`
    // is the folder around it.
    fs::path program, copy, run;
};

TEST_F(SfxZipProgram, ListsTestsHelpsAndUnpacksElsewhere) {
    auto result = runProgram("-l");
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.output.find("data/deep/nested/note.txt"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("ZIP"), std::string::npos);
    result = runProgram("-t");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("no errors"), std::string::npos);
    result = runProgram("-h");
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.output.find("usage: x.EXE"), std::string::npos);
    // The one entry is x.EXE itself.
    EXPECT_EQ(describeTree(run).size(), 1u) << "-l, -t and -h write nothing";

    // The word after -d has to be taken as its value even though it begins with a hyphen and an o,
    // like the -o option, and contains a space.
    result = runProgram("-d '-odd dir'");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(describeTree(run / "-odd dir"), describeTree(work.path() / "source"));
}

TEST_F(SfxZipProgram, AWrongCommandLineIsStatus2AndWritesNothing) {
    // In order: an unknown option, a stray word, two actions at once, an option without its value,
    // and -y, which the windowed program accepts but this one does not.
    for (const char *arguments : {"-q", "extra", "-l -t", "-d", "-y"}) {
        SCOPED_TRACE(arguments);
        const auto result = runProgram(arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.output.find("-h shows"), std::string::npos) << result.output;
    }
    EXPECT_EQ(describeTree(run).size(), 1u);
}

TEST_F(SfxZipProgram, KeepsExistingFilesUnlessToldToReplaceThem) {
    // The source tree has a file of this name too, so unpacking runs into it.
    writeFile(run / "readme.txt", "mine\n");
    auto result = runProgram("");
    // A file that was kept gives status 1, yet the run is not cut off: the remaining members are
    // still written.
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("-o replaces"), std::string::npos) << result.output;
    EXPECT_EQ(readFile(run / "readme.txt"), "mine\n");
    EXPECT_EQ(readFile(run / "data" / "deep" / "nested" / "note.txt"), "a note\n") << "the others are unpacked";

    // By now the first run's files exist as well, so -o has to replace all of them, not just
    // readme.txt.
    result = runProgram("-o");
    EXPECT_EQ(result.status, 0) << result.output;
    fs::remove(copy);
    EXPECT_EQ(describeTree(run), describeTree(work.path() / "source"));
}

TEST_F(SfxPrograms, ADamagedProgramFailsAndReplacesNothing) {
    std::vector<Family> damaged;
    // Plain tar has no checksum over file contents, so a changed byte could pass unnoticed. The
    // two "ZIP, " variants are left out as well; plain "ZIP" lacks the comma and stays. That
    // leaves LZH, ZIP, CAB, tar.gz, tar.bz2 and BGA.
    for (const Family &family : families())
        if (std::string(family.name) != "tar" && std::string(family.name).rfind("ZIP, ", 0) != 0)
            damaged.push_back(family);
    const std::size_t stubSize = fs::file_size(kStubs / "sfx16.dat");
    for (const Family &family : damaged) {
        for (const bool truncate : {false, true}) {
            SCOPED_TRACE(std::string(family.name) + (truncate ? ", cut short" : ", a byte changed"));
            ScratchDir work;
            makeSourceTree(work.path() / "source", family.features);
            const fs::path copy = copyAlone(family.make(work.path() / "source", work.path()), work.path());
            std::string bytes = readFile(copy);
            // Cutting drops the last 1000 bytes. Otherwise the byte half-way between the size of
            // sfx16.dat and the end is changed: with 100 and 300 bytes that is offset 200. XOR
            // with a nonzero value is certain to alter it.
            if (truncate)
                bytes.resize(bytes.size() - 1000);
            else
                bytes[stubSize + (bytes.size() - stubSize) / 2] ^= 0x55;
            writeFile(copy, bytes, 0755);
            // A file that -o would be free to replace. If it still says "mine" afterwards, the
            // damage was noticed before anything was put in its place.
            writeFile(copy.parent_path() / "readme.txt", "mine\n");

            for (const char *arguments : {"-t", "-o"}) {
                const auto result = runIsolated(copy.parent_path(), std::string("./x.EXE ") + arguments);
                EXPECT_EQ(result.status, 1) << arguments << ": " << result.output;
            }
            EXPECT_EQ(readFile(copy.parent_path() / "readme.txt"), "mine\n");
            // The two entries are x.EXE and readme.txt; a partly unpacked member or a leftover
            // temporary file would raise the count.
            EXPECT_EQ(describeTree(copy.parent_path()).size(), 2u) << "something was written";
        }
    }
    // A stub with no archive behind it.
    ScratchDir bare;
    fs::copy_file(kStubs / "sfx16.dat", bare.path() / "x.EXE");
    const auto result = runIsolated(bare.path(), "./x.EXE");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("no archive"), std::string::npos) << result.output;
}

TEST_F(SfxPrograms, TheWindowedProgramUnpacksBesideItselfOrFallsBackToTheTerminal) {
    ScratchDir work;
    makeSourceTree(work.path() / "source", {true, false, false, false, true});
    const fs::path program = throughMizuruArc("ZIP", "zip", "zip", "-o gw=1").make(work.path() / "source", work.path());
    const fs::path copy = copyAlone(program, work.path()), run = copy.parent_path();
    // Qt looks for its runtime directory in this variable. The scratch directory serves as one and
    // is passed explicitly with each run's environment.
    const std::string runtime = "XDG_RUNTIME_DIR=" + ShellQuote(work.path().string());

    // On a display (Qt's offscreen one), -y unpacks at once into a folder named after it.
    auto result = runIsolated(run, "./x.EXE -y", "QT_QPA_PLATFORM=offscreen " + runtime);
    EXPECT_EQ(result.status, 0) << result.output;
    // The folder is x.EXE without its extension. As the files land below it, the program can stay
    // where it is during the comparison.
    EXPECT_EQ(describeTree(run / "x"), describeTree(work.path() / "source"));

    // A display Qt cannot use: the window never comes up, and it unpacks as in a terminal.
    fs::remove_all(run / "x");
    // Without -y this time. The fallback unpacks straight into `run`, so the folder x from the
    // first run had to go, and the program is removed before the trees are compared.
    result = runIsolated(run, "./x.EXE", "QT_QPA_PLATFORM=no-such-platform " + runtime);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("no window could be shown"), std::string::npos) << result.output;
    fs::remove(copy);
    EXPECT_EQ(describeTree(run), describeTree(work.path() / "source"));
}

TEST_F(SfxZipProgram, PeersReadTheArchiveBehindTheProgram) {
    const std::string quoted = ShellQuote(program.string());
    auto result = RunShell("unzip -t " + quoted);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output.find("extra bytes"), std::string::npos) << "offsets not adjusted: " << result.output;
    result = RunShell("7z t " + quoted);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.output.find("Everything is Ok"), std::string::npos) << result.output;
    // Only the listing is checked here, not bsdtar's exit status.
    EXPECT_NE(RunShell("bsdtar -tf " + quoted).output.find("data/mixed.bin"), std::string::npos);
}

TEST_F(SfxPrograms, PeersAndOurLibrariesReadTheArchiveBehindTheProgram) {
    // `type` is used for packing and again for reading the program back, and `detected` is the
    // exact word that the type command prints. A null `peer` skips the outside check. Unlike in
    // families(), the tar and tgz archives here are packed by mizuru-arc.
    const struct {
        const char *family, *type, *extension, *detected, *peer, *peerSays;
        Features features;
        const char *extractOptions;
    } cases[] = {
        {"LZH", "lha", "lzh", "atLha", "7z t", "Everything is Ok", {true, false, false, false, true}, ""},
        {"CAB", "cab", "cab", "atCab", "cabextract -t", "All done, no errors", {true, false, false, false, true}, ""},
        {"ZIP", "zip", "zip", "atZip", "unzip -t", "No errors detected", {true, false, false, false, true}, ""},
        // No peer reads BGA; its back-end keeps directory names only when told (x=1).
        {"BGA", "bga", "gza", "atBga", nullptr, nullptr, {false, false, false, false, true}, "-o x=1 "},
        // The peers do not look behind a program for a tar archive.
        {"tar", "tar", "tar", "atTar", nullptr, nullptr, {true, false, false, false, true}, ""},
        {"tgz", "tgz", "tgz", "atTgz", nullptr, nullptr, {true, false, false, false, true}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.family);
        ScratchDir work;
        makeSourceTree(work.path() / "source", c.features);
        const fs::path program =
            throughMizuruArc(c.family, c.type, c.extension, "", c.features).make(work.path() / "source", work.path());
        const std::string quoted = ShellQuote(program.string());

        mizuru::test_support::ShellResult result;
        // The peer's message is the verdict; its exit status is not looked at.
        if (c.peer) {
            result = RunShell(std::string(c.peer) + " " + quoted);
            EXPECT_NE(result.output.find(c.peerSays), std::string::npos) << result.output;
        }
        // Compared whole, newline included, so any extra output fails. Detection has to look past
        // the program in front to find the archive.
        EXPECT_EQ(arc("type " + quoted).output, std::string(c.detected) + "\n");
        result = arc(std::string("list -T ") + c.type + " " + quoted);
        EXPECT_NE(result.output.find("data/deep/nested/note.txt"), std::string::npos) << result.output;
        EXPECT_EQ(arc(std::string("check -T ") + c.type + " --mode 10 " + quoted).output, "ok\n");
        const fs::path out = work.path() / "out";
        // `extractOptions` brings its own trailing space, so an empty one still leaves a
        // well-formed command. `out` does not exist yet; extract has to create it, and it then
        // holds the unpacked tree and nothing else.
        result = arc(std::string("extract -T ") + c.type + " " + c.extractOptions + "-C " + ShellQuote(out.string()) +
                     " " + quoted);
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(describeTree(out), describeTree(work.path() / "source"));
    }
}

}  // namespace
