// The drop window's command line: what it packs, which format, and what it refuses. The
// built program itself answers --help, --version and mistakes without needing a display, and
// a signal stops its packing in order.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/ProgramArguments.h"
#include "support/ShellTools.h"

namespace mizuru::app {
namespace {

using Args = std::vector<std::string>;

// `format` is empty when no option names one, which keeps "not said" apart from an explicit cab.
struct ArgumentsCase {
    const char* what;
    Args arguments;
    std::vector<std::string> files;
    std::optional<TChosenFormat> format;
};

class ProgramArgumentsTest : public testing::TestWithParam<ArgumentsCase> {};

// The current directory is passed in as `/home/u`, so the results do not depend on where the test
// runs. Relative names are joined to it and then tidied: `../x/c.txt` becomes `/home/u/../x/c.txt`
// and then `/home/x/c.txt`.
TEST_P(ProgramArgumentsTest, NamesTheFilesAbsoluteAndInOrder) {
    TProgramArguments parsed = ParseProgramArguments(GetParam().arguments, "/home/u");
    EXPECT_EQ(parsed.files, GetParam().files) << GetParam().what;
    EXPECT_EQ(parsed.format, GetParam().format) << GetParam().what;
    EXPECT_FALSE(parsed.help || parsed.version);
}

// A trailing slash is dropped from `photos/`, but `/` must stay as it is or nothing would be left.
// After `--` even `--format` becomes a file name, so `format` stays empty there. The generator at
// the end gives names such as `Case0`, since a test name may not hold the spaces and signs found
// in `what`.
INSTANTIATE_TEST_SUITE_P(Cases, ProgramArgumentsTest,
                         testing::Values(ArgumentsCase{"no arguments: just the window", {}, {}, std::nullopt},
                                         ArgumentsCase{"absolute and relative, in order",
                                                       {"/d/b.txt", "a.txt", "../x/c.txt", "./d/./e"},
                                                       {"/d/b.txt", "/home/u/a.txt", "/home/x/c.txt", "/home/u/d/e"},
                                                       std::nullopt},
                                         ArgumentsCase{"a folder named with a trailing slash is the folder",
                                                       {"photos/", "/"},
                                                       {"/home/u/photos", "/"},
                                                       std::nullopt},
                                         ArgumentsCase{"each format, both spellings; the last one counts",
                                                       {"--format", "zip", "a", "--format=lha"},
                                                       {"/home/u/a"},
                                                       TChosenFormat::Lha},
                                         ArgumentsCase{"cab", {"--format=cab"}, {}, TChosenFormat::Cab},
                                         ArgumentsCase{"after --, names that look like options are files",
                                                       {"--", "-x", "--format", "@a"},
                                                       {"/home/u/-x", "/home/u/--format", "/home/u/@a"},
                                                       std::nullopt},
                                         ArgumentsCase{"a lone dash is a file", {"-"}, {"/home/u/-"}, std::nullopt},
                                         ArgumentsCase{"bytes that are not UTF-8 stay as they are",
                                                       {"\x83\x65.txt"},
                                                       {"/home/u/\x83\x65.txt"},
                                                       std::nullopt}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(ProgramArgumentsRefusals, SayWhatIsWrong) {
    // `message` is a fragment to be found in the error text, not the whole of it. Format names are
    // matched by case, so `LHA` is refused although `lha` is accepted.
    const struct {
        Args arguments;
        std::string currentDir;
        const char* message;
    } cases[] = {
        {{"--format", "rar"}, "/d", "--format takes lha, zip or cab, not 'rar'"},
        {{"--format"}, "/d", "--format needs a value"},
        {{"--format=LHA"}, "/d", "not 'LHA'"},
        {{"-x"}, "/d", "unknown option '-x'"},
        {{"--frobnicate", "a"}, "/d", "unknown option '--frobnicate'"},
        {{""}, "/d", "an empty file name"},
        {{"a.txt"}, "", "cannot find 'a.txt': the current directory cannot be read"},
    };
    for (const auto& c : cases) {
        try {
            ParseProgramArguments(c.arguments, c.currentDir);
            // Reached only when nothing was thrown. ADD_FAILURE does not leave the test, so the
            // remaining cases still run.
            ADD_FAILURE() << "accepted: " << testing::PrintToString(c.arguments);
        } catch (const EProgramUsage& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
    // An absolute name needs no current directory.
    EXPECT_EQ(ParseProgramArguments({"/d/a"}, "").files, std::vector<std::string>{"/d/a"});
}

TEST(ProgramCommandLine, HelpVersionAndMistakesNeedNoDisplay) {
    using test_support::RunShell;
    // With both display variables removed and the xcb platform requested, starting the Qt GUI
    // would abort the program. The statuses below can only come out if the arguments are dealt
    // with before that.
    const std::string program = std::string("env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb ") + MIZURU_PROGRAM;
    auto help = RunShell(program + " --help");
    EXPECT_EQ(help.status, 0) << help.output;
    EXPECT_NE(help.output.find("usage: mizuru [--format lha|zip|cab] [FILE...]"), std::string::npos) << help.output;
    auto version = RunShell(program + " --version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, "mizuru " MIZURU_VERSION "\n");
    auto wrong = RunShell(program + " --format rar a.txt");
    // Status 2 marks a usage mistake; a file that could not be packed gives 1, as the tests below
    // expect.
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.output.find("mizuru: --format takes lha, zip or cab, not 'rar'"), std::string::npos)
        << wrong.output;
}

// A logout or a kill sends SIGTERM: the program cancels the file it is packing and waits for
// the library to come back, so no temporary archive is left beside the file.
TEST(ProgramCommandLine, TermSignalCancelsThePackingAndLeavesNothingBehind) {
    namespace fs = std::filesystem;
    test_support::ScratchDir dir("mizuru-term");
    {
        // Pseudo-random bytes hardly compress, and 256 blocks of 1 MiB give the library enough
        // work to be interrupted in the middle. The enclosing braces close the stream, so the file
        // is complete before the program starts.
        std::ofstream out(dir / "large.bin", std::ios::binary);
        std::string block(1 << 20, '\0');
        // The seed must not be zero: shifts and XORs of zero give zero for ever. Being fixed, it
        // produces the same file on each run.
        uint64_t state = 88172645463325252u;
        for (int mib = 0; mib < 256; ++mib) {
            for (char& c : block) {
                state ^= state << 13, state ^= state >> 7, state ^= state << 17;
                // Each step yields 64 bits, of which only the lowest byte is kept.
                c = static_cast<char>(state);
            }
            out << block;
        }
    }
    std::string file = dir / "large.bin";
    const char* argv[] = {MIZURU_PROGRAM, file.c_str(), nullptr};
    // The inherited value of this variable is left out by the loop below, so the child sees
    // exactly one entry and runs offscreen whatever the caller had set.
    std::vector<std::string> environment = {"QT_QPA_PLATFORM=offscreen"};
    for (char** variable = environ; *variable; ++variable)
        if (!std::string(*variable).starts_with("QT_QPA_PLATFORM=")) environment.push_back(*variable);
    // These pointers lead into the strings of `environment`, so they are collected only after its
    // last push_back; a later one could move the strings and leave the pointers dangling.
    std::vector<char*> envp;
    for (auto& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns an error number, or 0 on success. No shell stands between, so `pid` is
    // the program itself and the signal below reaches it directly.
    ASSERT_EQ(::posix_spawn(&pid, MIZURU_PROGRAM, nullptr, nullptr, const_cast<char* const*>(argv), envp.data()), 0);

    // The library writes the new cabinet into a temporary file beside it: wait for that.
    auto entries = [&] {
        // Directory order is unspecified; a set makes the listing comparable with an expected one.
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
        return names;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Two names mean `large.bin` and the temporary archive. The wait ends as soon as both are
    // there, or after 30 seconds.
    while (entries().size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(entries().size(), 2u) << "the program made no temporary archive in time";
    ASSERT_EQ(::kill(pid, SIGTERM), 0);

    int status = 0;
    pid_t ended = 0;
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // With WNOHANG, waitpid returns 0 while the child still runs, its pid once it has ended, and
    // -1 on an error, which also ends the loop.
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // SIGKILL cannot be caught, so the blocking waitpid that follows is sure to return, and it
    // reaps the child before the test fails.
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "the program did not end after SIGTERM";
    }
    // A process killed by an unhandled SIGTERM makes WIFEXITED false, so this holds only if the
    // program caught the signal and exited by itself.
    EXPECT_TRUE(WIFEXITED(status)) << "ended by a signal, not in order";
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the file named was not packed";
    // A finished cabinet would fail this as well as a forgotten temporary file: a cancelled
    // packing may leave only its input.
    EXPECT_EQ(entries(), std::set<std::string>{"large.bin"}) << "something was left beside the file";
}

// The exit status tells a script whether every file it named was packed. The window stays
// open after packing, so it is ended as a logout would end it.
TEST(ProgramCommandLine, ExitStatusSaysWhetherEveryNamedFileWasPacked) {
    namespace fs = std::filesystem;
    test_support::ScratchDir dir("mizuru-exit");
    // The unnamed stream is destroyed at the end of this statement, so the file is written and
    // closed before a program reads it.
    std::ofstream(dir / "here.txt") << "packed\n";
    // One missing file is enough for status 1, even when the other file named with it was packed.
    const struct {
        std::vector<std::string> files;
        int status;
    } cases[] = {
        {{"here.txt"}, 0},
        {{"missing.txt"}, 1},
        {{"here.txt", "missing.txt"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files.back());
        // An archive left by an earlier case would end the shell's wait at once and satisfy the
        // last check. Removing a file that does not exist is no error here.
        fs::remove(dir / "here.cab");
        // The braces matter: in `cd ... && program &` the whole list would go to the background,
        // so `$!` would name a subshell and the wait for `here.cab` would run in the wrong
        // directory.
        std::string command =
            "cd " + test_support::ShellQuote(dir.path().string()) + " && { QT_QPA_PLATFORM=offscreen " + MIZURU_PROGRAM;
        // Names are added without quotes, so a case may use only names that the shell leaves
        // unchanged.
        for (const auto& file : c.files) command += " " + file;
        // Ended once the drop is over: the archive made (or, for a missing file, a moment).
        const bool packs = c.files.front() == "here.txt";
        // The loop polls every 0.1 s, for at most about 10 s when an archive is due and 1.5 s
        // otherwise. The further 2 s let the program finish the drop before SIGTERM. `wait` comes
        // last, so the shell exits with the program's own status.
        command += std::string(" & pid=$!; for i in $(seq ") + (packs ? "100" : "15") +
                   "); do [ -e here.cab ] && break; sleep 0.1; done; sleep 2; kill -TERM $pid; wait $pid; }";
        int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        // If the signal itself had killed the program, `wait` would give 128 + 15 = 143, which
        // matches no case.
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        // With `here.txt` and `missing.txt` together the archive must still be made: one bad name
        // does not stop the others.
        EXPECT_EQ(fs::exists(dir / "here.cab"), c.files.front() == "here.txt");
    }
}

}  // namespace
}  // namespace mizuru::app
