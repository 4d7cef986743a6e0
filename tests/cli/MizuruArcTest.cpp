// mizuru-arc run as a program over the recording archiver libraries: the exact command text
// each command sends, what it prints, and its exit status.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RecordingLibrary.h"

namespace {

namespace fs = std::filesystem;
using mizuru::recording::RecordingSession;

// The status stays -1 unless the command ended by exiting, so a crash cannot be mistaken for one
// of the program's own codes.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Binary mode keeps every byte, which the cat test relies on. A file that cannot be opened gives
// an empty string, not an error.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The shell reads nothing inside single quotes as special, so only the quote itself needs care: it
// is closed, written escaped and opened again. it's becomes 'it'\''s'.
std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Each test gets a new fixture, and with it a new recording session and an empty scratch
// directory. Calls made by the child program are read back through session_, and its output
// through the files that RunShell fills.
class MizuruArcTest : public testing::Test {
protected:
    // LD_LIBRARY_PATH is set here, before any program is started: the child inherits it, and its
    // loader then finds the recording libraries in that directory.
    void SetUp() override {
        ::setenv("LD_LIBRARY_PATH", mizuru::recording::libraryDirectory().c_str(), 1);
        // The process id keeps test processes that run side by side out of each other's directory.
        // Removing it first clears what an aborted run with the same id may have left.
        dir_ = fs::temp_directory_path() / ("mizuru-arc-test-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        // The work directory lies one level down, so the out and err files written in dir_ do not
        // appear beside memo.txt.
        fs::create_directories(dir_ / "w");
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before a program is started.
        std::ofstream(dir_ / "w" / "memo.txt") << "memo";
        work_ = (dir_ / "w").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    RunResult Run(const std::vector<std::string>& arguments) { return RunShell(CommandFor(arguments)); }

    // With a terminal as standard error (script(1) makes one); what the program writes to the
    // terminal, both streams, comes out as `out`.
    RunResult RunOnTerminal(const std::vector<std::string>& arguments) {
        // The command is quoted twice because it is read by two shells: the one std::system
        // starts, and the one script starts for its -c text. The -e option makes script return the
        // command's own exit status, and /dev/null takes the typescript.
        return RunShell("script -qec " + ShellQuoted(CommandFor(arguments)) + " /dev/null");
    }

    static std::string CommandFor(const std::vector<std::string>& arguments) {
        // The macro is a string literal that joins the path after it at compile time.
        std::string command = ShellQuoted(MIZURU_TEST_BINARY_DIR "/stage/bin/mizuru-arc");
        for (const auto& argument : arguments) command += " " + ShellQuoted(argument);
        return command;
    }

    // The command is taken by value because the redirections are appended to it. Both streams go
    // to files, so standard error is no terminal in a plain Run, and standard input is empty so
    // that nothing can wait for a key. The files are truncated each time, so a second run in one
    // test does not see the first one's output.
    RunResult RunShell(std::string command) {
        command +=
            " >" + ShellQuoted((dir_ / "out").string()) + " 2>" + ShellQuoted((dir_ / "err").string()) + " </dev/null";
        int raw = std::system(command.c_str());
        RunResult result;
        // std::system returns a wait status and not the exit code, so the code has to be taken out
        // of it with the macros.
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.out = ReadFile(dir_ / "out");
        result.err = ReadFile(dir_ / "err");
        return result;
    }

    // The session is built with the fixture, before SetUp, and lives until after TearDown.
    RecordingSession session_;
    fs::path dir_;
    std::string work_;  // a directory holding memo.txt
};

// One archive family: the extension that selects it, the library entry that must be called, and
// the start of the text it must receive.
struct PackCase {
    const char* extension;
    const char* entry;          // the library's command entry
    const char* beforeArchive;  // the command text up to the archive name
};

class PackCommandTest : public MizuruArcTest, public testing::WithParamInterface<PackCase> {};

// The drop window's settings for one file, given by name.
TEST_P(PackCommandTest, SendsAndPrintsTheExactCommandText) {
    std::string archive = work_ + "/memo." + GetParam().extension;
    // The same three properties are given for all the families, and each turns them into its own
    // switches: the lzh text holds -a1, the cab text only -a.
    RunResult run = Run({"pack", "--print-command", "-o", "a=1", "-o", "r=1", "-o", "ResFileUsage=pack", "-C", work_,
                         archive, "memo.txt"});
    // The base directory gets a closing slash, and each quoted part is followed by a blank, also
    // the last. For cab the whole is: -a  "<work>/memo.cab" "<work>/" "memo.txt" and a final
    // blank.
    std::string expected =
        std::string(GetParam().beforeArchive) + "\"" + archive + "\" \"" + work_ + "/\" \"memo.txt\" ";
    EXPECT_EQ(run.status, 0) << run.err;
    auto calls = session_.calls(GetParam().entry);
    // ASSERT stops the test here if there was no call, so calls[0] is not read from an empty list.
    // It also fails if the command was sent twice.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text("command"), expected);
    // 8192 is the default output size, as no --output-size is given. The window is 0 because
    // standard error goes to a file.
    EXPECT_EQ(calls[0].number("size"), 8192);
    EXPECT_EQ(calls[0].number("window"), 0);
    // Alone on its line, in brackets, blanks at both ends kept.
    EXPECT_EQ(run.err, "[" + expected + "]\n");
}

// The last argument names each instance after its extension, so extensions must be unique and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(Families, PackCommandTest,
                         testing::Values(PackCase{"lzh", "Unlha", "u -+ -a1 -p1  "}, PackCase{"cab", "Cab", "-a  "},
                                         PackCase{"zip", "Zip", " -S -D  "}, PackCase{"gza", "Bga", "a -a -n -j  "}),
                         [](const auto& info) { return std::string(info.param.extension); });

TEST_F(MizuruArcTest, TypeOptionOverridesTheExtensionAndOutputSizeIsTheBuffer) {
    // The name ends in .lzh but -T says zip: the Zip entry must be called once and Unlha not at
    // all. The 100 has to reach the library as the size of its buffer.
    RunResult run = Run({"pack", "-T", "zip", "--output-size", "100", "-C", work_, work_ + "/memo.lzh", "memo.txt"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(session_.calls("Unlha").empty());
    auto calls = session_.calls("Zip");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].number("size"), 100);

    // The log gathers calls across runs, so it is emptied before the next run is counted. Without
    // -T the extension decides again and the call goes to Unlha.
    session_.clearLog();
    run = Run({"pack", "--output-size", "0", "-C", work_, work_ + "/memo.lzh", "memo.txt"});
    calls = session_.calls("Unlha");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text("output"), "null");  // no buffer at all
}

// One run of the program: its arguments, what the recording libraries are told to answer, the exit
// status, and a text that standard error must contain.
struct StatusCase {
    const char* what;
    std::vector<std::string> arguments;  // "@" stands for the work directory
    // Each line sets one thing: "Unlha=32793" is the code that entry returns, "output=..." the
    // message it hands back.
    std::vector<std::string> script;
    int status;
    const char* stderrHolds;
};

class ExitStatusTest : public MizuruArcTest, public testing::WithParamInterface<StatusCase> {};

TEST_P(ExitStatusTest, FollowsTheOutcome) {
    session_.program({});
    // Opening the stream truncates the script file, so it holds just this row's lines. The
    // temporary is closed at the end of the statement, before the program reads it.
    std::ofstream(session_.scriptPath()) << [&] {
        std::string lines;
        for (const auto& line : GetParam().script) lines += line + "\n";
        return lines;
    }();
    std::vector<std::string> arguments;
    // The work directory is known only at run time, so the table writes a leading "@" for it:
    // "@/a.lzh" becomes work_ + "/a.lzh", while "memo.txt" is passed as it is.
    for (const auto& argument : GetParam().arguments)
        arguments.push_back(argument.starts_with("@") ? work_ + argument.substr(1) : argument);
    RunResult run = Run(arguments);
    EXPECT_EQ(run.status, GetParam().status) << GetParam().what << "\n" << run.err;
    // An empty expected text is found at position 0 of any string, so rows with "" make no demand
    // on standard error.
    EXPECT_NE(run.err.find(GetParam().stderrHolds), std::string::npos) << GetParam().what << "\n" << run.err;
}

// Status 1 means the library ran and reported something other than success, 2 that the program
// could not carry out the request. The library's own number is not passed on: UnZip returning 2
// gives 1. The row for the undecided type turns down every probe by hand, because a recording
// library that is not told otherwise recognises the file.
INSTANTIATE_TEST_SUITE_P(
    Table, ExitStatusTest,
    testing::Values(StatusCase{"library returned 0", {"pack", "-C", "@", "@/a.lzh", "memo.txt"}, {}, 0, ""},
                    StatusCase{"library returned an error code: printed with its message",
                               {"pack", "-C", "@", "@/a.lzh", "memo.txt"},
                               {"Unlha=32793", "output=not an archive"},
                               1,
                               "32793 (0x8019): not an archive"},
                    StatusCase{
                        "warning code from extract", {"extract", "-C", "@", "@/a.zip"}, {"UnZip=2"}, 1, "returned 2"},
                    StatusCase{"operation the format lacks (EArchiver)",
                               {"delete", "@/a.cab", "x"},
                               {},
                               2,
                               "Archives of this format do not support deleting files."},
                    StatusCase{"type that cannot be decided",
                               {"extract", "@/a.unknown"},
                               {"UnlhaCheckArchive=0", "UnlhaOpenArchive=0", "CabCheckArchive=0", "CabOpenArchive=0",
                                "UnZipCheckArchive=0", "UnZipOpenArchive=0", "UnzipCheckArchive=0",
                                "UnzipOpenArchive=0", "TarGetArchiveType=0", "TarCheckArchive=0", "TarOpenArchive=0",
                                "UnrarOpenArchive=0", "UnarjOpenArchive=0"},
                               2,
                               "The archive type cannot be told from the name or the contents."},
                    StatusCase{"base directory that cannot be entered (platform error)",
                               {"pack", "-C", "@/missing", "@/a.lzh", "memo.txt"},
                               {},
                               2,
                               "missing"},
                    StatusCase{"option out of range: usage error before any library call",
                               {"pack", "-o", "jm=128", "@/a.lzh"},
                               {},
                               2,
                               "'jm'"},
                    StatusCase{"usage error shows the short usage", {"pack"}, {}, 2, "usage: mizuru-arc"},
                    StatusCase{"check of a bad archive", {"check", "@/a.lzh"}, {"UnlhaCheckArchive=0"}, 1, ""}));

TEST_F(MizuruArcTest, UsageErrorCallsNoLibrary) {
    // The bad value must be found while the arguments are parsed, before a library is asked for
    // anything. That is why the log is empty and not merely free of pack commands.
    EXPECT_EQ(Run({"pack", "-o", "a=x", work_ + "/a.lzh", "memo.txt"}).status, 2);
    EXPECT_TRUE(session_.calls().empty());
}

TEST_F(MizuruArcTest, HelpPrintsTheFullUsage) {
    RunResult run = Run({"--help"});
    EXPECT_EQ(run.status, 0);
    // Help that was asked for goes to standard output with status 0; the usage shown after an
    // error goes to standard error with status 2.
    for (const char* word :
         {"pack",   "extract", "delete",        "update",          "sfx",     "list",          "check",
          "test",   "cat",     "type",          "--base-dir",      "--type",  "-o NAME=VALUE", "--output-size",
          "--mode", "--json",  "--show-output", "--print-command", "--quiet", "--version"})
        EXPECT_NE(run.out.find(word), std::string::npos) << word;
}

TEST_F(MizuruArcTest, ListPrintsOneLinePerMemberAndClosesTheArchive) {
    // A name holding a line break or a terminal escape stays on its own line, escaped: it
    // cannot pass for another member.
    session_.program({"member=a.txt", "member=dir/b c.txt",
                      "member=evil\\n         0          0   0.0% 1980-01-01 00:00:00 stored  a---w fake",
                      "member=red\\x1B[31m"});
    RunResult run = Run({"list", work_ + "/a.lzh"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    std::vector<std::string> listed;
    // The output is split at real line breaks, so the count of four is what proves the third name
    // stayed on one line: unescaped, its forged entry would come out as a fifth.
    for (std::string line; std::getline(lines, line);) listed.push_back(line);
    ASSERT_EQ(listed.size(), 4u) << run.out;
    EXPECT_TRUE(listed[0].ends_with(" stored  a---w a.txt")) << listed[0];
    EXPECT_TRUE(listed[1].ends_with(" dir/b c.txt")) << listed[1];
    // The line break must appear as a backslash and an n, with the forged columns behind it still
    // part of the name.
    EXPECT_TRUE(listed[2].ends_with(" evil\\n         0          0   0.0% 1980-01-01 00:00:00 stored  a---w fake"))
        << listed[2];
    EXPECT_TRUE(listed[3].ends_with(" red\\x1B[31m")) << listed[3];
    // Without names on the command line the library is asked for "*". at(0) throws if there was no
    // such call, which fails the test.
    EXPECT_EQ(session_.calls("UnlhaFindFirst").at(0).text("wildcard"), "*");
    EXPECT_EQ(session_.calls("UnlhaCloseArchive").size(), 1u);

    session_.clearLog();
    // An open that returns 0 has failed. The list command then ends with status 1 and says so,
    // since there is no handle to list from.
    session_.program({"UnlhaOpenArchive=0"});
    run = Run({"list", work_ + "/a.lzh"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot open"), std::string::npos) << run.err;
}

// A damaged archive lists what can be read, then the library's code in place of -1: an error,
// or a warning of its own.
TEST_F(MizuruArcTest, ListOfADamagedArchiveSaysHowItEnded) {
    // 32791 is above 0x8000 and so an error, 3 is below it and so a warning. The wording differs
    // but both end with status 1, because the listing is incomplete either way.
    for (const auto& [code, word] : {std::pair{"32791", "error 32791"}, std::pair{"3", "warning 3"}}) {
        session_.program({"member=a.txt", std::string("UnlhaFindNext=") + code});
        const RunResult run = Run({"list", work_ + "/a.lzh"});
        EXPECT_EQ(run.status, 1);
        // The first member comes from FindFirst, before FindNext fails, so it must be printed and
        // not dropped with the error.
        EXPECT_TRUE(run.out.ends_with(" a.txt\n")) << run.out;
        EXPECT_NE(run.err.find(word), std::string::npos) << run.err;
    }
}

TEST_F(MizuruArcTest, CheckPrintsOkOrBadWithTheGivenMode) {
    // The verdict is printed on standard output and repeated in the exit status: "ok" with 0,
    // "bad" with 1. A bad archive is an answer of check, so it is not status 2.
    RunResult run = Run({"check", "--mode", "1", work_ + "/a.cab"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "ok\n");
    EXPECT_EQ(session_.calls("CabCheckArchive").at(0).number("mode"), 1);
    // Without a mode, check and test ask for every member's data (mode 2).
    for (const char* command : {"check", "test"}) {
        session_.clearLog();
        EXPECT_EQ(Run({command, work_ + "/a.cab"}).out, "ok\n");
        EXPECT_EQ(session_.calls("CabCheckArchive").at(0).number("mode"), 2) << command;
    }

    session_.program({"CabCheckArchive=0"});
    run = Run({"check", work_ + "/a.cab"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "bad\n");
}

TEST_F(MizuruArcTest, CatWritesTheMembersBytesUnchanged) {
    // The doubled backslashes put the escapes into the script as text; the recording library turns
    // them into the real line break, zero and FF bytes.
    session_.program({"extract=line 1\\nbinary \\x00\\xFF end"});
    RunResult run = Run({"cat", "--print-command", work_ + "/a.lzh", "a.txt"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The length is given because the text holds a zero byte: 7 bytes up to the line break, 7 for
    // "binary ", the zero, the FF and 4 for " end" make 20.
    EXPECT_EQ(run.out, std::string("line 1\nbinary \0\xFF end", 20));
    auto calls = session_.calls("UnlhaExtractMem");
    ASSERT_EQ(calls.size(), 1u);
    // The command text goes to standard error, so that standard output carries the member's bytes
    // and nothing else, even with --print-command.
    EXPECT_EQ(run.err, "[" + calls[0].text("command") + "]\n");
    EXPECT_NE(calls[0].text("command").find("\"a.txt\""), std::string::npos);

    // A failed extraction writes nothing to standard output.
    session_.program({"extract=partial", "UnlhaExtractMem=32780"});
    run = Run({"cat", work_ + "/a.lzh", "a.txt"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
}

TEST_F(MizuruArcTest, ShowOutputPrintsTheLibrarysMessage) {
    session_.program({"output=2 files packed"});
    RunResult run = Run({"pack", "--show-output", "-C", work_, work_ + "/a.cab", "memo.txt"});
    EXPECT_EQ(run.status, 0);
    // The message has no line break of its own; the program adds it.
    EXPECT_EQ(run.out, "2 files packed\n");
    // The script still holds the message, so its absence here comes from leaving out
    // --show-output.
    run = Run({"pack", "-C", work_, work_ + "/a.cab", "memo.txt"});
    EXPECT_EQ(run.out, "");
}

// On a terminal the libraries' progress is drawn: the program's relay window is the window of
// the command (a library with no owner registered reports to it too) and, for the other
// commands than pack, the owner window for the command's duration. Elsewhere, and with
// --quiet, no window at all.
TEST_F(MizuruArcTest, ProgressIsPrintedOnlyOnATerminal) {
    const std::vector<std::string> commands[] = {
        {"extract", "-C", work_, work_ + "/a.lzh"},
        {"pack", "-C", work_, work_ + "/a.lzh", "memo.txt"},
    };
    for (const auto& arguments : commands) {
        SCOPED_TRACE(arguments[0]);
        // Three progress messages are sent, which is why three answers are expected below:
        // "0,0,0".
        session_.program({"send_progress=0", "send_progress=1", "send_progress=2", "progress_name=inner.txt"});
        RunResult shown = RunOnTerminal(arguments);
        EXPECT_EQ(shown.status, 0) << shown.out;
        EXPECT_NE(shown.out.find(" of "), std::string::npos) << shown.out;
        // The sequence ESC [K erases the rest of the line, so that a shorter text drawn over a
        // longer one leaves no remains.
        EXPECT_NE(shown.out.find("  inner.txt\x1b[K"), std::string::npos) << shown.out;
        auto command = session_.calls("Unlha").at(0);
        EXPECT_NE(command.number("window"), 0);
        EXPECT_EQ(command.number("progress_window"), command.number("window"));
        EXPECT_EQ(command.text("progress_answers"), "0,0,0");
        auto registered = session_.calls("UnlhaSetOwnerWindowEx");
        ASSERT_EQ(registered.size(), 1u);
        // One registration is matched by one removal, so the library does not keep a window that
        // is going away.
        EXPECT_EQ(session_.calls("UnlhaKillOwnerWindowEx").size(), 1u);
        // Equality is checked for extract only: for pack, the owner window need not be the one
        // passed with the command.
        if (arguments[0] == "extract") {
            EXPECT_EQ(registered[0].number("window"), command.number("window"));
        }

        // Standard error on a pipe, or --quiet on a terminal: nothing drawn, no window.
        auto quietArguments = arguments;
        // The switch goes right after the command. Behind the archive it would be read as a file
        // name and have no effect.
        quietArguments.insert(quietArguments.begin() + 1, "--quiet");
        // The elements of a braced list are evaluated from left to right, so the piped run is
        // logged before the quiet one on the terminal.
        for (const RunResult& quiet : {Run(arguments), RunOnTerminal(quietArguments)}) {
            EXPECT_EQ(quiet.status, 0);
            // Joining the two streams checks with one comparison that both are empty.
            EXPECT_EQ(quiet.out + quiet.err, "");
        }
        // The log is not cleared between the three runs, so it still holds the first run's
        // registration, and a second entry would come from one of the quiet runs.
        EXPECT_EQ(session_.calls("UnlhaSetOwnerWindowEx").size(), 1u);  // the first run's alone
        const auto calls = session_.calls("Unlha");
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[1].number("window"), 0);
        EXPECT_EQ(calls[2].number("window"), 0);
        // The second command starts with an empty log, so that at(0) and the counts refer to its
        // own runs.
        session_.clearLog();
    }
}

TEST_F(MizuruArcTest, TypeGoesByExtensionThenByProbing) {
    // The upper-case ending shows that case does not matter. The file does not exist, which is no
    // obstacle as it is not opened by a library.
    RunResult run = Run({"type", work_ + "/x.TGZ"});
    EXPECT_EQ(run.out, "atTgz\n");
    EXPECT_TRUE(session_.calls().empty());  // the extension alone decides

    // Only the CAB library recognises the file.
    session_.program({"UnlhaCheckArchive=0", "UnlhaOpenArchive=0", "UnZipCheckArchive=0", "UnZipOpenArchive=0",
                      "UnzipCheckArchive=0", "UnzipOpenArchive=0", "TarGetArchiveType=0", "TarCheckArchive=0",
                      "TarOpenArchive=0"});
    // The extension .txt decides nothing, so the libraries are asked. The script makes Unlha,
    // UnZip and Tar decline and does not mention Cab, which therefore accepts.
    run = Run({"type", work_ + "/memo.txt"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "atCab\n");
}

TEST_F(MizuruArcTest, OtherCommandsSendTheirCommandWithTheOptions) {
    // One command line, the entry it must reach and the complete text expected there.
    struct Case {
        std::vector<std::string> arguments;
        const char* entry;
        std::string command;
    };
    const std::string archive = work_ + "/a.lzh";
    // A property that is given shows up as its switch: c=1 as -c1. The first row has -x1 without
    // asking for it, so that is the default, and x=0 in the second turns it into -x0. A directory
    // gets a closing slash, and delete sends none at all.
    const Case cases[] = {
        {{"extract", "--print-command", "-o", "c=1", "-C", "/dest", archive, "m.txt"},
         "Unlha",
         "x -+ -c1 -x1  \"" + archive + "\" \"/dest/\" \"m.txt\" "},  // folders kept
        {{"extract", "--print-command", "-o", "x=0", "-C", "/dest", archive},
         "Unlha",
         "x -+ -x0  \"" + archive + "\" \"/dest/\" "},
        {{"delete", "--print-command", archive, "m.txt"}, "Unlha", "d -+  \"" + archive + "\" \"m.txt\" "},
        {{"update", "--print-command", "-C", "/src", archive}, "Unlha", "f -+  \"" + archive + "\" \"/src/\" "},
        {{"sfx", "--print-command", "-C", "/dest", archive}, "Unlha", "s -+  \"" + archive + "\" \"/dest/\" "},
    };
    for (const Case& c : cases) {
        // Clearing the log for each row makes the count of one call refer to that row alone.
        session_.clearLog();
        RunResult run = Run(c.arguments);
        EXPECT_EQ(run.status, 0) << c.arguments[0] << ": " << run.err;
        auto calls = session_.calls(c.entry);
        ASSERT_EQ(calls.size(), 1u) << c.arguments[0];
        EXPECT_EQ(calls[0].text("command"), c.command) << c.arguments[0];
        // The printed text is compared with what the library received, so --print-command cannot
        // show anything other than the command actually sent.
        EXPECT_EQ(run.err, "[" + calls[0].text("command") + "]\n") << c.arguments[0];
    }
}

}  // namespace
