// The command-text builder: quoting, blanks, paths, file lists and response files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "archives/ARCHIVES.h"
#include "platform/CodePage.h"
#include "platform/Errors.h"

using namespace mizuru;

namespace {

// Reads in binary so that the CR LF pairs of a response file are compared as they are. A file that
// cannot be opened gives "" just as an empty one does, so a test that cares about the difference
// has to ask exists() as well.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

// Wraps the name in angle brackets and leaves its case alone; the brackets show in the command
// text exactly where OnFileName was applied.
std::string UpperMapper(const std::string& name) { return "<" + name + ">"; }

}  // namespace

// Each append brings its own leading blank, and a value of -1 or UnsetString brings nothing at
// all: "c", "w" and "jo" leave no trace between -a1, -r1 and the archive name.
TEST(CmdOpt, WorkedExampleOfAnLhaBuild) {
    TCmdOpt cmd;
    cmd.Add("-+");
    cmd.AddNumberOption("a", 1);
    cmd.AddNumberOption("c", -1);
    cmd.AddNumberOption("r", 1);
    cmd.AddPath("w", UnsetString);
    cmd.AddStringOption("jo", UnsetString);
    // An empty Add is a single blank. With the blank that AddQuoted puts before the archive name
    // it makes the double blank after -r1, and the second empty Add makes the trailing one.
    cmd.Add("");
    cmd.AddQuoted("", "/work/memo.lzh");
    cmd.AddPath("", "/work");
    cmd.AddFiles("", {std::string("memo.txt")});
    cmd.Add("");
    EXPECT_EQ(cmd.CmdLine, " -+ -a1 -r1  \"/work/memo.lzh\" \"/work/\" \"memo.txt\" ");
    EXPECT_EQ("u" + cmd.CmdLine, "u -+ -a1 -r1  \"/work/memo.lzh\" \"/work/\" \"memo.txt\" ");
}

TEST(CmdOpt, AppendsTable) {
    struct Case {
        const char* what;
        // Decides where the quotes go when a switch has a text value: true gives one argument,
        // "-jzabc" inside the quotes, false gives the switch bare and the value quoted after a
        // blank, as in -f "/w/memo.tar".
        bool quoteWhole;
        std::function<void(TCmdOpt&)> build;
        std::string expected;
    } cases[] = {
        {"new instance", true, [](TCmdOpt&) {}, ""},
        {"Add -+", true, [](TCmdOpt& c) { c.Add("-+"); }, " -+"},
        {"empty Add is one blank", true, [](TCmdOpt& c) { c.Add(""); }, " "},
        {"number -1", true, [](TCmdOpt& c) { c.AddNumberOption("x", -1); }, ""},
        {"number 0", true, [](TCmdOpt& c) { c.AddNumberOption("x", 0); }, " -x0"},
        {"number -2", true, [](TCmdOpt& c) { c.AddNumberOption("x", -2); }, " -x-2"},
        {"number with dashed name", true, [](TCmdOpt& c) { c.AddNumberOption("-check-all-path=", 1); },
         " --check-all-path=1"},
        {"string unset", true, [](TCmdOpt& c) { c.AddStringOption("jo", UnsetString); }, ""},
        {"string empty, whole", true, [](TCmdOpt& c) { c.AddStringOption("jo", ""); }, " \"-jo\""},
        {"string empty, split", false, [](TCmdOpt& c) { c.AddStringOption("jo", ""); }, " -jo \"\""},
        {"string no name", true, [](TCmdOpt& c) { c.AddStringOption("", ""); }, " \"\""},
        {"string whole", true, [](TCmdOpt& c) { c.AddStringOption("jz", "abc"); }, " \"-jzabc\""},
        {"blank-led name, whole", true, [](TCmdOpt& c) { c.AddStringOption(" -P", "abc"); }, " \"-Pabc\""},
        {"blank-led name, split", false, [](TCmdOpt& c) { c.AddStringOption(" -P", "abc"); }, " -P \"abc\""},
        {"quoted split", false, [](TCmdOpt& c) { c.AddQuoted("f", "/w/memo.tar"); }, " -f \"/w/memo.tar\""},
        {"path split", false, [](TCmdOpt& c) { c.AddPath("o", "/w"); }, " -o \"/w/\""},
        {"path root unchanged", true, [](TCmdOpt& c) { c.AddPath("", "/"); }, " \"/\""},
        {"path gets slash", true, [](TCmdOpt& c) { c.AddPath("", "/work"); }, " \"/work/\""},
        {"path empty", true, [](TCmdOpt& c) { c.AddPath("", ""); }, ""},
        {"path unset", true, [](TCmdOpt& c) { c.AddPath("", UnsetString); }, ""},
        {"quoted empty", true, [](TCmdOpt& c) { c.AddQuoted("", ""); }, " \"\""},
        {"switch on", true, [](TCmdOpt& c) { c.AddSwitch("r", true); }, " -r"},
        {"switch off", true, [](TCmdOpt& c) { c.AddSwitch("r", false); }, ""},
        {"files with a switch name", true,
         [](TCmdOpt& c) {
             // The list exists only while this lambda runs, and CmdLine is compared after it
             // returns, so AddFiles has to copy the text at once. The switch name is repeated for
             // each line of the list.
             TStringList jx{"*.bak", "*.tmp"};
             c.AddFiles("jx", {static_cast<const TStrings*>(&jx)});
         },
         " \"-jx*.bak\" \"-jx*.tmp\""},
        {"null pointer array, other kinds, empty list", true,
         [](TCmdOpt& c) {
             // None of these kinds holds a name, so not even a blank is appended. An empty
             // std::string is different: it is a name and gives "", as the pointer array case
             // below shows.
             TStringList empty;
             c.AddFiles("", {TPCharArray{nullptr}, TNoNames{}, int64_t{5}, true, 2.5,
                             static_cast<const TStrings*>(&empty), static_cast<const char*>(nullptr)});
         },
         ""},
        {"sequence in order", true,
         [](TCmdOpt& c) {
             // One element of the file list may hold several names; the vector is flattened in its
             // own order.
             c.AddFiles("", {std::vector<std::string>{"a", "b", "c"}});
         },
         " \"a\" \"b\" \"c\""},
        {"pointer array and texts", true,
         [](TCmdOpt& c) {
             // The null entry marks the end of the array. The empty std::string that follows the
             // array in the list is still written, as a quoted empty argument.
             static const char* const items[] = {"x.txt", "y.txt", nullptr};
             c.AddFiles("", {TPCharArray{items}, "z.txt", std::string()});
         },
         " \"x.txt\" \"y.txt\" \"z.txt\" \"\""},
        {"wide text", true, [](TCmdOpt& c) { c.AddFiles("", {std::u16string(u"日本.txt")}); }, " \"日本.txt\""},
        {"mapper applies to files only", true,
         [](TCmdOpt& c) {
             c.OnFileName = UpperMapper;
             c.AddQuoted("", "arc");
             c.AddPath("", "dir");
             c.AddFile("", "f");
         },
         " \"arc\" \"dir/\" \"<f>\""},
        {"a file name led by @ is not a response file", true,
         [](TCmdOpt& c) { c.AddFiles("", {std::string("@list.txt")}); }, " \"./@list.txt\""},
    };
    // The wide text case is converted to the current code page, and its expected bytes are UTF-8,
    // so the result must not depend on the machine's locale.
    platform::SetCodePageOverride(platform::CodePage::Utf8);
    for (auto& c : cases) {
        TCmdOpt cmd;
        cmd.QuoteWhole = c.quoteWhole;
        c.build(cmd);
        EXPECT_EQ(cmd.CmdLine, c.expected) << c.what;
    }
    // The override outlives this test unless it is taken back. The checks in the loop are EXPECTs,
    // which carry on after a failure, so a mismatch still reaches this line.
    platform::SetCodePageOverride(std::nullopt);
}

// In code page 932 the bytes 0x95 0x5C are one character whose second byte equals a backslash. A
// check of the last byte alone would take the path as already ended by a separator and leave out
// the '/'.
TEST(CmdOpt, PathAfterCp932CharacterWithBackslashTrailByte) {
    platform::SetCodePageOverride(platform::CodePage::Cp932);
    TCmdOpt cmd;
    cmd.AddPath("", "/w/\x95\x5C");
    EXPECT_EQ(cmd.CmdLine, " \"/w/\x95\x5C/\"");
    platform::SetCodePageOverride(std::nullopt);
}

TEST(CmdOpt, ResponseFileBytes) {
    // The process id keeps test runs that share the temporary directory from using the same file.
    std::string path = std::filesystem::temp_directory_path() / ("mizuru-rsp-" + std::to_string(getpid()));
    TCmdOpt cmd;
    cmd.AddResponseFile({std::string("memo.txt"), std::string("note.txt")}, path);
    EXPECT_EQ(ReadFile(path), "\"memo.txt\"\r\n\"note.txt\"\r\n");
    // Each name is 8 characters, 10 with its quotes and 12 with CR LF, so two of them make 24
    // bytes.
    EXPECT_EQ(ReadFile(path).size(), 24u);
    EXPECT_EQ(cmd.CmdLine, " \"@" + path + "\"");

    TCmdOpt empty;
    // The file of the first part has to go, or the exists() check below would pass without an
    // empty list having created anything.
    std::filesystem::remove(path);
    empty.AddResponseFile({}, path);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(ReadFile(path), "");
    EXPECT_EQ(empty.CmdLine, " \"@" + path + "\"");

    TCmdOpt mapped;
    mapped.OnFileName = UpperMapper;
    mapped.AddResponseFile({std::string("a"), UnsetString}, path);
    // The length is given because UnsetString holds a NUL character, at which a plain literal
    // would end: two lines of 5 characters and CR LF make 14. An unset name in a list is mapped
    // and written like any other, whereas AddPath leaves an unset path out.
    EXPECT_EQ(ReadFile(path), std::string("\"<a>\"\r\n\"<\0>\"\r\n", 14));
    std::filesystem::remove(path);

    TCmdOpt failing;
    // When the file cannot be created the "@" argument is not added either, so the command never
    // names a list that does not exist.
    EXPECT_THROW(failing.AddResponseFile({std::string("a")}, "/no/such/dir/list.txt"), platform::EFCreateError);
    EXPECT_EQ(failing.CmdLine, "");
}

// The response file may be named in a directory others write to: a link planted at its name
// (symbolic or hard) is refused, never followed to truncate the file it points to.
TEST(CmdOpt, ResponseFileIsNeverWrittenThroughALink) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("mizuru-rsp-link-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // The temporary stream is closed at the end of the statement, so the content is on disk before
    // the links are made.
    std::ofstream(dir / "victim.txt") << "precious";
    std::filesystem::create_symlink(dir / "victim.txt", dir / "symbolic.txt");
    // A hard link is an ordinary file to any test for symbolic links, so refusing it takes a check
    // of its own.
    std::filesystem::create_hard_link(dir / "victim.txt", dir / "hard.txt");
    for (const char* planted : {"symbolic.txt", "hard.txt"}) {
        TCmdOpt cmd;
        EXPECT_THROW(cmd.AddResponseFile({std::string("a.txt")}, (dir / planted).string()), platform::EFCreateError)
            << planted;
        EXPECT_EQ(cmd.CmdLine, "");
        // The exception is not enough: a file opened with truncation before the check would
        // already have lost its content.
        EXPECT_EQ(ReadFile(dir / "victim.txt"), "precious") << planted;
    }
    // The old text is longer than the new list, so a rewrite that did not truncate would leave a
    // tail behind and fail the comparison.
    std::ofstream(dir / "own.txt") << "an older list, longer than the new one";
    TCmdOpt own;
    own.AddResponseFile({std::string("a.txt")}, (dir / "own.txt").string());
    EXPECT_EQ(ReadFile(dir / "own.txt"), "\"a.txt\"\r\n") << "an own file is replaced";
    std::filesystem::remove_all(dir);
}

// A double quote would close the quoted argument early, and a CR or LF would start a new line in a
// response file. The same three names are tried on the command line, in a response file and in the
// archive name.
TEST(CmdOpt, NamesThatWouldSplitTheCommandAreRefused) {
    std::string path = std::filesystem::temp_directory_path() / ("mizuru-unsafe-" + std::to_string(getpid()));
    for (std::string bad : {"a\"b.txt", "line\nbreak.txt", "cr\r.txt"}) {
        TCmdOpt inline_;
        // Caught by hand instead of with EXPECT_THROW because the message is checked too: it must
        // contain the refused name.
        try {
            inline_.AddFiles("", {bad});
            FAIL() << "accepted " << bad;
        } catch (const EArchiver& error) {
            EXPECT_NE(std::string(error.what()).find(bad), std::string::npos);
        }
        TCmdOpt response;
        // The good name comes first on purpose: every name has to be checked before the file is
        // created, or a file with one line would be left.
        EXPECT_THROW(response.AddResponseFile({std::string("good.txt"), bad}, path), EArchiver);
        EXPECT_FALSE(std::filesystem::exists(path)) << "nothing is written for a bad name";
        TCmdOpt archive;
        EXPECT_THROW(TArchiver::AddArchiveAndDir(archive, "/w/" + bad, ""), EArchiver);
    }
}

// Without a base directory, a first name that ends with '/' would be read as one: a command
// that takes a base directory names "./" instead, which means the same.
TEST(CmdOpt, BaseDirectoryBeforeANameEndingInASlash) {
    using Use = TArchiver::TBaseDirUse;
    // ResFileName stays empty in inline_, so its names go on the command line; only response has a
    // file to put them in. The same true flag is passed with both, so the name alone makes the
    // difference.
    TArchiverOptions inline_, response;
    response.ResFileName = "/tmp/list.txt";
    const struct {
        std::string baseDir;
        TFileList files;
        const TArchiverOptions* options;
        Use use;
        std::string expected;
    } cases[] = {
        {"", {std::string("sub/"), std::string("b.txt")}, &inline_, Use::Taken, "./"},
        {UnsetString, {std::vector<std::string>{"sub/"}}, &inline_, Use::Taken, "./"},
        {"/base", {std::string("sub/")}, &inline_, Use::Taken, "/base"},
        {"", {std::string("b.txt"), std::string("sub/")}, &inline_, Use::Taken, ""},
        {"", {std::string("sub/")}, &inline_, Use::NotTaken, ""},
        {"", {std::string("sub/")}, &response, Use::Taken, ""},
        {"", {}, &inline_, Use::Taken, ""},
    };
    // Only the first name counts: "sub/" first gives "./", while "b.txt" before "sub/" leaves the
    // directory empty. The pointer difference prints the index of the failing row.
    for (const auto& c : cases)
        EXPECT_EQ(TArchiver::BaseDirFor(c.baseDir, *c.options, c.files, true, c.use), c.expected) << &c - cases;
}

// The archive name is always written, even when empty, as "", while an unset directory is left
// out.
TEST(CmdOpt, ArchiveAndDirectoryTail) {
    TCmdOpt cmd;
    TArchiver::AddArchiveAndDir(cmd, "", UnsetString);
    EXPECT_EQ(cmd.CmdLine, " \"\"");
    TCmdOpt relative;
    // A leading '-' would read as a switch and a leading '@' as a response file; "./" in front
    // keeps both plain names.
    TArchiver::AddArchiveAndDir(relative, "-x.lzh", "@dir");
    EXPECT_EQ(relative.CmdLine, " \"./-x.lzh\" \"./@dir/\"");

    TArchiverOptions options;
    TCmdOpt noResponse;
    // UserFileList goes in after the names, unquoted and behind one blank. The blank stays when
    // the text is empty, which is why the last command here ends in one.
    options.UserFileList = "tail";
    TArchiver::AddFileList(noResponse, options, {std::string("a")}, true);  // ResFileName empty
    EXPECT_EQ(noResponse.CmdLine, " \"a\" tail");
    // An unset name counts as no response file, just like an empty one, although UnsetString
    // itself is not an empty text.
    options.ResFileName = UnsetString;
    options.UserFileList = "";
    TCmdOpt unsetResponse;
    TArchiver::AddFileList(unsetResponse, options, {std::string("a")}, true);
    EXPECT_EQ(unsetResponse.CmdLine, " \"a\" ");
}
