// mizuru-arc as a user meets it, over the real archiver libraries of the program's own library
// directory: check and test find damage, progress on a terminal, folders kept on extraction,
// sizes past 4 GiB, JSON listings, the versions, and our own words where a library cannot do
// what was asked for a family.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/MizuruArc.h"

namespace {

namespace fs = std::filesystem;
using mizuru::test_support::mizuruArcCommand;
using mizuru::test_support::runMizuruArc;
using mizuru::test_support::RunShell;
using mizuru::test_support::ScratchDir;
using mizuru::test_support::ShellQuote;
using mizuru::test_support::ShellResult;

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string textLike(std::size_t size) {
    std::string text;
    for (int line = 0; text.size() < size; ++line) text += "line " + std::to_string(line) + " of numbers\n";
    text.resize(size);
    return text;
}

std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t found = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++found;
    return found;
}

// Standard output alone.
ShellResult runForOutput(const std::vector<std::string>& arguments) {
    return RunShell("{ " + mizuruArcCommand(arguments) + " 2>/dev/null; }");
}

// With a terminal as standard error (script(1) gives it one); what reaches the terminal.
ShellResult runOnTerminal(const std::vector<std::string>& arguments) {
    return RunShell("script -qec " + ShellQuote(mizuruArcCommand(arguments)) + " /dev/null");
}

// The families we write, each packed from the same tree; ARJ made by the arj peer.
const std::vector<std::string> kWritten = {"lzh", "zip", "cab", "gza", "tgz", "tar"};

class UserCommands : public testing::Test {
protected:
    UserCommands() {
        writeFile(dir / "src/text.txt", textLike(400'000));
        writeFile(dir / "src/sub/numbers.txt", textLike(200'000));
        writeFile(dir / "src/a/same.txt", "a");
        writeFile(dir / "src/b/same.txt", "b");
    }

    // The tree packed into "all.<extension>".
    std::string packed(const std::string& extension) {
        const std::string archive = dir / ("all." + extension);
        if (fs::exists(archive)) return archive;
        ShellResult run;
        if (extension == "arj")
            run = RunShell("cd " + ShellQuote(dir / "src") + " && arj a -r ../all.arj '*' </dev/null");
        else
            run = runMizuruArc({"pack", "-o", "r=1", "-C", dir / "src", archive});
        EXPECT_EQ(run.status, 0) << extension << ": " << run.output;
        return archive;
    }

    // A copy of the archive cut to the share `keep` of its size.
    std::string cut(const std::string& archive, double keep) {
        const std::string copy = archive + ".cut" + fs::path(archive).extension().string();
        fs::copy_file(archive, copy, fs::copy_options::overwrite_existing);
        fs::resize_file(copy, static_cast<uintmax_t>(static_cast<double>(fs::file_size(archive)) * keep));
        return copy;
    }

    ScratchDir dir{"mizuru-arc-user"};
};

// check and test look at every header and every member's data unless a mode says otherwise;
// ok and 0 for a sound archive, bad and 1 for one cut short or with a changed data byte.
TEST_F(UserCommands, CheckAndTestFindACutArchiveAndChangedData) {
    for (const std::string extension : {"lzh", "zip", "cab", "gza", "tgz", "tar", "arj"}) {
        SCOPED_TRACE(extension);
        const std::string archive = packed(extension);
        const std::string damaged = cut(archive, 2.0 / 3);
        for (const char* command : {"check", "test"}) {
            ShellResult run = runMizuruArc({command, archive});
            EXPECT_EQ(run.status, 0) << command;
            EXPECT_EQ(run.output, "ok\n") << command;
            run = runMizuruArc({command, damaged});
            EXPECT_EQ(run.status, 1) << command;
            EXPECT_EQ(run.output, "bad\n") << command;
        }
    }
    // The quick mode is still there, and still quick: it reads the first header only.
    EXPECT_EQ(runMizuruArc({"check", "--mode", "0", cut(packed("lzh"), 2.0 / 3)}).output, "ok\n");

    // One changed byte inside the compressed text: the headers are sound (mode 1 passes), the
    // data does not match its checksum.
    for (const std::string extension : {"lzh", "zip", "cab", "gza", "arj"}) {
        SCOPED_TRACE(extension);
        const std::string archive = packed(extension);
        const std::string changed = dir / ("changed." + extension);
        fs::copy_file(archive, changed, fs::copy_options::overwrite_existing);
        {
            std::fstream file(changed, std::ios::in | std::ios::out | std::ios::binary);
            const std::streamoff middle = static_cast<std::streamoff>(fs::file_size(changed) / 2);
            file.seekg(middle);
            const char byte = static_cast<char>(file.get());
            file.seekp(middle);
            file.put(static_cast<char>(byte ^ 0x55));
        }
        EXPECT_EQ(runMizuruArc({"check", "--mode", "1", changed}).output, "ok\n");
        const ShellResult run = runMizuruArc({"test", changed});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, "bad\n");
    }
}

// Extraction keeps the folders in every family; x=0 leaves them out on purpose.
TEST_F(UserCommands, ExtractKeepsFoldersInEveryFamily) {
    std::vector<std::string> families = kWritten;
    families.push_back("arj");
    for (const std::string& extension : families) {
        SCOPED_TRACE(extension);
        const fs::path out = dir.path() / ("out-" + extension);
        const ShellResult run = runMizuruArc({"extract", "-C", out.string(), packed(extension)});
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(fs::is_regular_file(out / "sub/numbers.txt"));
        EXPECT_TRUE(fs::is_regular_file(out / "a/same.txt"));
        EXPECT_TRUE(fs::is_regular_file(out / "b/same.txt"));
        EXPECT_FALSE(fs::exists(out / "numbers.txt"));
    }
    const fs::path flat = dir.path() / "flat";
    runMizuruArc({"extract", "-o", "x=0", "-C", flat.string(), packed("gza"), "sub/numbers.txt"});
    EXPECT_TRUE(fs::is_regular_file(flat / "numbers.txt"));
    EXPECT_FALSE(fs::exists(flat / "sub"));
}

// On a terminal, packing and extracting in every family draw one line in place: the file, bytes
// done of the whole, percent, rate. Not on a pipe, not with --quiet.
TEST_F(UserCommands, ProgressLineOnATerminalOnly) {
    std::vector<std::pair<std::string, std::vector<std::string>>> commands;
    for (const std::string& extension : kWritten) {
        const std::string archive = dir / ("progress." + extension);
        commands.push_back({"pack " + extension, {"pack", "-o", "r=1", "-C", dir / "src", archive}});
        commands.push_back({"extract " + extension, {"extract", "-C", dir / ("p-" + extension), archive}});
    }
    commands.push_back({"extract arj", {"extract", "-C", dir / "p-arj", packed("arj")}});
    commands.push_back({"extract rar",
                        {"extract", "-C", dir / "p-rar",
                         MIZURU_TEST_SOURCE_DIR "/tests/unrar32/fixtures/rar5_multiarchive_solid.part01.rar"}});
    for (const auto& [what, arguments] : commands) {
        SCOPED_TRACE(what);
        const ShellResult shown = runOnTerminal(arguments);
        EXPECT_EQ(shown.status, 0) << shown.output;
        // Redrawn in place: back to the line's start, the rest of the old line cleared.
        EXPECT_NE(shown.output.find('\r'), std::string::npos) << shown.output;
        EXPECT_NE(shown.output.find("\x1b[K"), std::string::npos) << shown.output;
        // It ends complete, then the line is ended (the terminal writes CR LF).
        ASSERT_TRUE(shown.output.ends_with("\x1b[K\r\n")) << shown.output;
        const std::string drawn = shown.output.substr(0, shown.output.size() - 2);
        const std::string final = drawn.substr(drawn.rfind('\r') + 1);
        EXPECT_EQ(final.find("100%"), 0u) << final;
        EXPECT_NE(final.find(" of "), std::string::npos) << final;
        EXPECT_NE(final.find("/s"), std::string::npos) << final;
    }
    // The whole for packing is what the component's listing found: 600,002 bytes in four files.
    const ShellResult pack = runOnTerminal({"pack", "-o", "r=1", "-C", dir / "src", dir / "whole.lzh"});
    EXPECT_NE(pack.output.find("of 585.9 KiB"), std::string::npos) << pack.output;

    for (const auto& arguments : {std::vector<std::string>{"pack", "-o", "r=1", "-C", dir / "src", dir / "q1.zip"},
                                  std::vector<std::string>{"extract", "-C", dir / "q1", dir / "q1.zip"}}) {
        const ShellResult piped = runMizuruArc(arguments);  // standard error is a pipe
        EXPECT_EQ(piped.status, 0);
        EXPECT_EQ(piped.output, "");
    }
    for (const char* quiet : {"-q", "--quiet"}) {
        const ShellResult silent =
            runOnTerminal({"extract", quiet, "-C", dir / (std::string("q2") + quiet), dir / "q1.zip"});
        EXPECT_EQ(silent.status, 0);
        EXPECT_EQ(silent.output, "");
    }
}

// A slow command redraws its line at most ten times a second, and says how long is left.
TEST_F(UserCommands, ProgressRedrawsAtMostTenTimesASecond) {
    // Data that does not compress: the LHA library tries to, then stores it.
    writeFile(dir / "slow/random.bin", randomBytes(12'000'000, 7));
    const auto start = std::chrono::steady_clock::now();
    const ShellResult shown = runOnTerminal({"pack", "-C", dir / "slow", dir / "slow.lzh"});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(shown.status, 0) << shown.output;
    const std::size_t draws = count(shown.output, "\x1b[K");
    EXPECT_GE(draws, 2u) << shown.output;
    EXPECT_LE(static_cast<double>(draws), seconds * 10 + 2) << seconds << " s\n" << shown.output;
    EXPECT_NE(shown.output.find(" left  "), std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find("random.bin"), std::string::npos) << shown.output;
}

// A member of 5 GiB is listed with its whole size (the TAR format holds it; GNU tar stores the
// zeros of a sparse file as holes, so the archive is 10 KiB).
TEST_F(UserCommands, ListShowsSizesPastFourGiB) {
    const fs::path big = dir.path() / "sparse/big.bin";
    fs::create_directories(big.parent_path());
    { std::ofstream(big.string()); }
    fs::resize_file(big, 5ull << 30);
    const std::string archive = dir / "big.tar";
    ASSERT_EQ(
        RunShell("cd " + ShellQuote(big.parent_path().string()) + " && tar -cSf " + ShellQuote(archive) + " big.bin")
            .status,
        0);
    fs::remove(big);

    ShellResult run = runMizuruArc({"list", archive});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("5368709120 "), 0u) << run.output;
    run = runForOutput({"list", "--json", archive});
    EXPECT_NE(run.output.find("\"original_size\":5368709120,"), std::string::npos) << run.output;
}

// One JSON object a line, valid JSON whatever the names hold: a name that is not UTF-8 keeps
// its bytes in "name_bytes"; links say what they point to.
TEST_F(UserCommands, ListJsonIsValidForEveryName) {
    const fs::path tree = dir.path() / "names";
    writeFile(tree / "plain.txt", "plain");
    writeFile(tree / "日本語.txt", "ja");
    writeFile(tree / "quote\"back\\slash\ttab.txt", "q");
    writeFile(tree / "latin\xE9.txt", "latin-1");
    fs::create_directories(tree / "folder");
    fs::create_symlink("plain.txt", tree / "link");
    const std::string archive = dir / "names.tar";
    ASSERT_EQ(RunShell("cd " + ShellQuote(tree.string()) + " && tar -cf " + ShellQuote(archive) + " *").status, 0);

    const ShellResult run = runForOutput({"list", "--json", archive});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string script = dir / "read.py";
    writeFile(script, R"(import json, sys
members = {}
for line in sys.stdin.buffer.read().split(b"\n")[:-1]:
    member = json.loads(line.decode("utf-8"))
    key = bytes.fromhex(member["name_bytes"]).decode("latin-1") if "name_bytes" in member else member["name"]
    members[key] = member
print(len(members))
for key in sorted(members):
    m = members[key]
    print(ascii(key), m["kind"], m["link_target"], m["original_size"], m["method"], len(m["modified"]))
)");
    std::ofstream(dir / "json.txt", std::ios::binary) << run.output;
    const ShellResult read = RunShell("python3 " + ShellQuote(script) + " <" + ShellQuote(dir / "json.txt"));
    ASSERT_EQ(read.status, 0) << read.output << "\n" << run.output;
    EXPECT_EQ(read.output,
              "6\n"
              "'folder/' directory None 0 tar 25\n"
              "'latin\\xe9.txt' file None 7 tar 25\n"
              "'link' symlink plain.txt 0 tar 25\n"
              "'plain.txt' file None 5 tar 25\n"
              "'quote\"back\\\\slash\\ttab.txt' file None 1 tar 25\n"
              "'\\u65e5\\u672c\\u8a9e.txt' file None 2 tar 25\n")
        << run.output;
    // The replacement character stands where the byte was.
    EXPECT_NE(run.output.find("\"name\":\"latin\xEF\xBF\xBD.txt\",\"name_bytes\":\"6c6174696ee92e747874\""),
              std::string::npos)
        << run.output;

    // --json belongs to list.
    EXPECT_EQ(runMizuruArc({"check", "--json", archive}).status, 2);
}

TEST_F(UserCommands, VersionNamesTheProjectAndTheLibraries) {
    const ShellResult run = runMizuruArc({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output.find("mizuru-arc " MIZURU_VERSION "\n"), 0u) << run.output;
    for (const char* library : {"libunlha32.so", "libunzip32.so", "libzip32j.so", "liblmzip32.so", "libcab32.so",
                                "libunarj32j.so", "libtar32.so", "libunrar32.so", "libbga32.so"})
        EXPECT_NE(run.output.find(std::string("/lib/mizuru/") + library + "\n"), std::string::npos) << library;
}

// The ARJ back-end hands the LHA library what only LHA archives can do; the user is told in our
// words what cannot be done, the library's own message after it, and the command went as before.
TEST_F(UserCommands, ArjCommandsTheLibraryCannotDoAreExplained) {
    const std::string archive = packed("arj");
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
        const char* command;
    };
    const Case cases[] = {
        {{"sfx", "--print-command", "-C", dir.path().string(), archive},
         "ARJ archives cannot be made self-extracting",
         "[s -+ "},
        {{"delete", "--print-command", archive, "text.txt"}, "members cannot be deleted from an ARJ archive", "[d -+ "},
        {{"update", "--print-command", "-C", dir / "src", archive}, "an ARJ archive cannot be updated", "[f -+ "},
        {{"pack", "--print-command", "-C", dir / "src", archive, "text.txt"},
         "files cannot be added to an ARJ archive",
         "[u -+ "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        const ShellResult run = runMizuruArc(c.arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.output.find(std::string("mizuru-arc: ") + c.message + " (the library returned 32793 (0x8019)"),
                  std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find(c.command), std::string::npos) << run.output;
    }
    EXPECT_EQ(runMizuruArc({"check", archive}).output, "ok\n");  // the archive is as it was
}

}  // namespace
