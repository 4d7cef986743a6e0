// The platform layer: code-page rules, file names, wildcards, library search, dates, sorted
// lists and window messages.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <mizuru/arcapi.h>

#include "platform/CodePage.h"
#include "platform/DateTime.h"
#include "platform/Directory.h"
#include "platform/DynamicLibrary.h"
#include "platform/Errors.h"
#include "platform/FileNames.h"
#include "platform/FileStream.h"
#include "platform/FileWalker.h"
#include "platform/Messages.h"
#include "platform/Program.h"
#include "platform/StringList.h"
#include "platform/TextEscape.h"

using namespace mizuru::platform;
namespace fs = std::filesystem;

namespace {

// Holds a code-page override for one block. The destructor clears the override and does not put
// back an earlier one, so scopes must not be nested: when the inner one ended, the rest of the
// outer block would run with no override.
class CodePageScope {
public:
    explicit CodePageScope(CodePage codePage) { SetCodePageOverride(codePage); }
    ~CodePageScope() { SetCodePageOverride(std::nullopt); }
};

// Owns a fresh directory and removes it with everything in it at the end of the test, also when an
// assertion leaves the test early.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the chosen name over the six X's, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/mizuru-platform-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path_); }
    const std::string& Path() const { return path_; }
    // The name may hold subdirectories, which are made first. The file's content is its own name.
    void Touch(const std::string& name) const {
        fs::create_directories(fs::path(path_ + "/" + name).parent_path());
        std::ofstream(path_ + "/" + name) << name;
    }

private:
    std::string path_;
};

// "表" in CP932 is 0x95 0x5C: its trail byte is the code of a backslash.
const std::string kCp932Hyo = "\x95\x5C";

}  // namespace

TEST(CodePage, Cp932TrailByteIsPartOfTheCharacter) {
    CodePageScope scope(CodePage::Cp932);
    std::string name = "dir/" + kCp932Hyo;
    EXPECT_EQ(LastChar(name), kCp932Hyo);
    // The name holds the byte 0x5C at index 5, as the second half of a character. A search by
    // bytes would answer 5 here; a search by characters finds no backslash.
    EXPECT_EQ(LastDelimiter("\\", name), std::string::npos);
    EXPECT_EQ(IncludeTrailingPathDelimiter(name), name + "/");
    EXPECT_EQ(ExtractFileName(name + "/" + kCp932Hyo + ".txt"), kCp932Hyo + ".txt");
    // The same bytes read as UTF-8 are two characters of their own.
    SetCodePageOverride(CodePage::Utf8);
    // 0x95 cannot begin a UTF-8 sequence, so it counts as one byte and 0x5C is left as a character
    // of its own. The destructor of the scope clears this second override as well.
    EXPECT_EQ(LastChar(name), "\\");
}

TEST(CodePage, Utf8LastCharacterIsWhole) {
    CodePageScope scope(CodePage::Utf8);
    // The last character is three bytes long, and all three must come back. The empty string has
    // no last character and gives an empty answer.
    EXPECT_EQ(LastChar("a/日本"), "本");
    EXPECT_EQ(LastChar(""), "");
}

TEST(TextEscape, ControlCharactersAndBytesThatAreNotUtf8AreEscaped) {
    // The NUL case passes its length because construction from the bare literal would stop at the
    // zero byte. The C1 case is split into two literals because a hex escape swallows every hex
    // digit after it, and the 'c' of "csi" is one. A backslash in the input is not escaped, so the
    // shown text cannot be turned back into the original without doubt.
    const struct {
        std::string text, shown;
    } cases[] = {
        {"plain name.txt", "plain name.txt"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\x1B[31mred\x7F", "\\x1B[31mred\\x7F"},
        {"\xC2\x9B"
         "csi \xC2\xA0nbsp",
         "\\xC2\\x9Bcsi \xC2\xA0nbsp"},  // C1 escaped, U+00A0 kept
        {"\xE6\x97\xA5\xE6\x9C\xAC/back\\slash", "\xE6\x97\xA5\xE6\x9C\xAC/back\\slash"},
        {"sjis \x93\xFA", "sjis \\x93\\xFA"},
        {"cut \xE6\x97", "cut \\xE6\\x97"},
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeControlCharacters(c.text), c.shown) << c.shown;
}

TEST(FileNames, PartsOfAPath) {
    // The directory keeps its '/', so directory and name together give the path again. The
    // extension runs from the last '.' of the name alone: the dot in "/da.ta/" does not count,
    // "a.b.txt" gives ".txt", and ".profile" is an extension as a whole.
    struct Case {
        const char* path;
        const char* dir;
        const char* name;
        const char* ext;
    } cases[] = {
        {"/data/report.txt", "/data/", "report.txt", ".txt"},
        {"/data/a.b.txt", "/data/", "a.b.txt", ".txt"},
        {"/da.ta/README", "/da.ta/", "README", ""},
        {"/data/.profile", "/data/", ".profile", ".profile"},
        {"memo", "", "memo", ""},
        {"c:memo.lzh", "", "c:memo.lzh", ".lzh"},  // ':' is an ordinary character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExtractFilePath(c.path), c.dir) << c.path;
        EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
        EXPECT_EQ(ExtractFileExt(c.path), c.ext) << c.path;
    }
}

// Linux names are bytes: a name that is not valid in the code page is taken a byte at a time,
// so its '/' and '.' are still found, while a valid double-byte character keeps its trail byte.
TEST(FileNames, NamesThatAreNotValidInTheCodePage) {
    // What follows a lead byte decides whether the two belong together. In the CP932 Latin-1 name,
    // 0xE9 and the 's' (0x73) form one valid pair, while 0xE9 before '.' (0x2E) stands alone,
    // because trail bytes start at 0x40. For the same reason the '/' after 0x81 is still a
    // delimiter.
    struct Case {
        CodePage codePage;
        const char* what;
        std::string path, dir, name, ext;
    } cases[] = {
        {CodePage::Utf8, "Latin-1 directory", "caf\xE9/notes.txt", "caf\xE9/", "notes.txt", ".txt"},
        {CodePage::Utf8, "Shift_JIS directory (shorui)", "/d/\x8F\x91\x97\xDE/memo.txt", "/d/\x8F\x91\x97\xDE/",
         "memo.txt", ".txt"},
        {CodePage::Utf8, "Latin-1 name", "/d/r\xE9sum\xE9.txt", "/d/", "r\xE9sum\xE9.txt", ".txt"},
        {CodePage::Utf8, "truncated sequence", "\xE6\x97/a.b", "\xE6\x97/", "a.b", ".b"},
        {CodePage::Utf8, "surrogate", "\xED\xA0\x80/a", "\xED\xA0\x80/", "a", ""},
        {CodePage::Utf8, "an overlong '/' is no delimiter",
         "a\xC0\xAF"
         "b",
         "",
         "a\xC0\xAF"
         "b",
         ""},
        {CodePage::Utf8, "valid UTF-8 stays whole", "\xE6\x97\xA5/\xE6\x9C\xAC.txt", "\xE6\x97\xA5/",
         "\xE6\x9C\xAC.txt", ".txt"},
        {CodePage::Cp932, "Latin-1 directory", "caf\xE9/notes.txt", "caf\xE9/", "notes.txt", ".txt"},
        {CodePage::Cp932, "Latin-1 name", "r\xE9sum\xE9.txt", "", "r\xE9sum\xE9.txt", ".txt"},
        {CodePage::Cp932, "lead byte before '/'", "\x81/x.txt", "\x81/", "x.txt", ".txt"},
        {CodePage::Cp932, "trail byte 0x5C (hyo)", "\x95\x5C/\x95\x5C.txt", "\x95\x5C/", "\x95\x5C.txt", ".txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.codePage == CodePage::Utf8 ? "UTF-8: " : "CP932: ") + c.what);
        // Made anew for each case, inside the loop, so that one override is cleared before the
        // next is set.
        CodePageScope scope(c.codePage);
        EXPECT_EQ(ExtractFilePath(c.path), c.dir);
        EXPECT_EQ(ExtractFileName(c.path), c.name);
        EXPECT_EQ(ExtractFileExt(c.path), c.ext);
        // The mask matcher has to step over invalid bytes by the same rule as the path functions,
        // or '*' could miss the '.' after a broken sequence.
        EXPECT_EQ(MatchesMask(c.name, "*.txt"), c.ext == ".txt");
        // With an empty directory there is no '/' to cut off, and the substr below would be asked
        // for a length of size minus one.
        if (!c.dir.empty()) {
            EXPECT_EQ(JoinPath(c.dir, c.name), c.path) << "no second '/'";
            // For the CP932 case the cut directory ends in the byte 0x5C, which must not be taken
            // for a delimiter that is already there.
            EXPECT_EQ(JoinPath(c.dir.substr(0, c.dir.size() - 1), c.name), c.path) << "the '/' added";
        }
    }
}

TEST(FileNames, JoinPathPutsExactlyOneDelimiterBetweenDirectoryAndName) {
    // An empty directory adds nothing, since a '/' in front would turn a relative name into one at
    // the root. An empty name still gets the delimiter, so "d" becomes "d/".
    struct {
        std::string dir, name, expected;
    } cases[] = {
        {"", "a.txt", "a.txt"},
        {"/", "a.txt", "/a.txt"},
        {"dir", "a.txt", "dir/a.txt"},
        {"dir/", "a.txt", "dir/a.txt"},
        {"dir\\", "a.txt", "dir\\/a.txt"},                // a backslash is an ordinary character
        {"\xE6\x97\xA5", "a.txt", "\xE6\x97\xA5/a.txt"},  // UTF-8 directory "日"
        {"d", "", "d/"},
    };
    for (const auto& c : cases) EXPECT_EQ(JoinPath(c.dir, c.name), c.expected) << c.dir;
}

TEST(FileNames, JoinPathAfterACp932DirectoryEndingInTrailByte5C) {
    CodePageScope scope(CodePage::Cp932);
    // "表" is 0x95 0x5C in CP932: its trail byte is the backslash code, never a delimiter here.
    EXPECT_EQ(JoinPath(kCp932Hyo, "a.txt"), kCp932Hyo + "/a.txt");
    // A real '/' after the double-byte character is recognised, so none is added.
    EXPECT_EQ(JoinPath(kCp932Hyo + "/", "a.txt"), kCp932Hyo + "/a.txt");
}

TEST(FileNames, ExpandFileNameResolvesDotsAgainstTheCurrentDirectory) {
    std::string cwd = GetCurrentDir();
    // In the root directory cwd is "/" itself, and adding "/b/c.txt" to it would make the expected
    // text start with two slashes.
    EXPECT_EQ(ExpandFileName("a/../b/./c.txt"), (cwd == "/" ? "" : cwd) + "/b/c.txt");
    // The doubled '/' collapses to one, ".." takes "y" away, and the '/' at the end stays. The
    // next line shows that ".." at the root has nothing to remove.
    EXPECT_EQ(ExpandFileName("/x//y/../z/"), "/x/z/");
    EXPECT_EQ(ExpandFileName("/.."), "/");
}

TEST(Directory, ChDirNamesTheDirectoryItCannotEnter) {
    std::string before = GetCurrentDir();
    try {
        ChDir("/no/such/directory");
        FAIL() << "ChDir did not raise";
    } catch (const EInOutError& error) {
        // The path is checked twice: in the message for the user, and in Path() for code that
        // handles the error.
        EXPECT_NE(std::string(error.what()).find("/no/such/directory"), std::string::npos);
        EXPECT_EQ(error.Path(), "/no/such/directory");
    }
    // A failed change must leave the process where it was, as later relative names depend on it.
    EXPECT_EQ(GetCurrentDir(), before);
}

TEST(Wildcards, MatchesMaskTable) {
    // "*.*" matches names without a dot too, as README shows. Apart from that the match covers the
    // whole name and respects case, '*' may stand for nothing, and '?' needs exactly one
    // character, which for "日" means three bytes.
    struct Case {
        const char* name;
        const char* mask;
        bool matches;
    } cases[] = {
        {"README", "*.*", true},    {"a.txt", "*.*", true},   {".profile", "*.*", true},  {"a.txt", "*.txt", true},
        {"a.TXT", "*.txt", false},  {"a.txt", "?.txt", true}, {"ab.txt", "?.txt", false}, {"日.txt", "?.txt", true},
        {"abc", "a*c", true},       {"abc", "a*d", false},    {"a", "a*", true},          {"", "?", false},
        {"x.tar.gz", "*.gz", true}, {"abc", "abc", true},     {"abc", "ab", false},
    };
    for (const auto& c : cases) EXPECT_EQ(MatchesMask(c.name, c.mask), c.matches) << c.name << " ~ " << c.mask;
}

// Many stars against a long name: answered at once, not after trying every way to split it.
TEST(Wildcards, ManyStarsAgainstALongName) {
    // The ten 'a's of the mask can be placed among 255 in more than 10^17 ways, and as the name
    // has no 'b', a matcher that went back to every earlier star would try them all before
    // answering false.
    const std::string name(255, 'a');
    EXPECT_FALSE(MatchesMask(name, "*a*a*a*a*a*a*a*a*a*a*b"));
    EXPECT_TRUE(MatchesMask(name, "*a*a*a*a*a*a*a*a*a*a*"));
    // Mixes the wildcards: the first 'a' is fixed at the start, '?' takes one 'a', the stars share
    // the rest, and ".t?t" has to fit the end.
    EXPECT_TRUE(MatchesMask(name + ".txt", "a*a?a*.t?t"));
}

TEST(DateTime, EncodingAndTheTwoDigitYearWindow) {
    // Dates are counted in days from 1899-12-30, and the time is the fraction of a day, so noon is
    // 0.5 and a date and a time can be added.
    EXPECT_DOUBLE_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_DOUBLE_EQ(EncodeDate(2024, 1, 1), 45292.0);
    EXPECT_DOUBLE_EQ(EncodeTime(12, 0, 0, 0), 0.5);
    EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
    // The window for 2024 is 1974 to 2073, one hundred years in which each two-digit year occurs
    // once. 74 and 73 are its two edges: the first gives the oldest year, the second the latest.
    EXPECT_EQ(ExpandTwoDigitYear(30, 2024), 2030);
    EXPECT_EQ(ExpandTwoDigitYear(80, 2024), 1980);
    EXPECT_EQ(ExpandTwoDigitYear(74, 2024), 1974);
    EXPECT_EQ(ExpandTwoDigitYear(73, 2024), 2073);
    EXPECT_THROW(StrToInt("12a4"), EConvertError);
}

TEST(DateTime, DateBoundFormsAndTwoDigitYears) {
    EXPECT_EQ(ParseDateBound("", "000000"), 0);
    EXPECT_EQ(ParseDateBound(std::string(1, '\0'), "000000"), 0);  // the unset string
    // A year alone gives 0, the same answer as an empty text, and does not raise. A full date that
    // is not in the calendar, such as 20230229 below, does raise.
    EXPECT_EQ(ParseDateBound("2024", "000000"), 0);
    // The second argument is the time of day used when the text has only a date, so an upper bound
    // can reach to the last second of its day.
    EXPECT_DOUBLE_EQ(ParseDateBound("20240229", "235959"), EncodeDate(2024, 2, 29) + EncodeTime(23, 59, 59, 0));
    // After the 'l' come twelve digits: year 24, month 02, day 29, then 12:34:56. The text brings
    // its own time, so the "000000" is not used.
    EXPECT_DOUBLE_EQ(ParseDateBound("l240229123456", "000000"), EncodeDate(2024, 2, 29) + EncodeTime(12, 34, 56, 0));
    EXPECT_THROW(ParseDateBound("20230229", "000000"), EConvertError);
    EXPECT_THROW(ParseDateBound("20240101246000", "000000"), EConvertError);
    // Two-digit years fall in the fifty years before now or the ones after.
    const int current = CurrentYear();
    char text[16];
    // In 2024 this writes "750101" for 1975, and the second one writes "730101" for 2073. Taking
    // 49 years on both sides keeps the two dates within the window even if the year changes while
    // the test runs.
    std::snprintf(text, sizeof text, "%02d0101", (current - 49) % 100);
    EXPECT_DOUBLE_EQ(ParseDateBound(text, "000000"), EncodeDate(current - 49, 1, 1));
    std::snprintf(text, sizeof text, "%02d0101", (current + 49) % 100);
    EXPECT_DOUBLE_EQ(ParseDateBound(text, "000000"), EncodeDate(current + 49, 1, 1));
}

TEST(DateTime, FileTimeIsLocal) {
    // The C library takes up a changed TZ for certain only at tzset, so each change of the
    // variable is followed by that call. The pair at the end puts the process back on its default
    // zone for the tests after this one.
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    timespec t{};
    t.tv_sec = 1704067200;  // 2024-01-01 00:00:00 UTC, 09:00 in Tokyo
    EXPECT_DOUBLE_EQ(FileTimeToDateTime(t), EncodeDate(2024, 1, 1) + EncodeTime(9, 0, 0, 0));
    // A zero time means no time at all and gives 0. Converted like any other it would be
    // 1970-01-01 09:00 in Tokyo, day 25569.375.
    EXPECT_DOUBLE_EQ(FileTimeToDateTime(timespec{}), 0.0);
    unsetenv("TZ");
    tzset();
}

TEST(FileStream, ErrorsNameTheFile) {
    EXPECT_THROW(TFileStream("/no/such/dir/file", FileMode::Create), EFCreateError);
    try {
        TFileStream stream("/no/such/file", FileMode::OpenRead);
        FAIL();
    } catch (const EFOpenError& error) {
        EXPECT_NE(std::string(error.what()).find("/no/such/file"), std::string::npos);
    }
    TempDir dir;
    {
        // The inner block closes the writing stream before the file is opened again for reading.
        TFileStream out(dir.Path() + "/f", FileMode::Create);
        out.Write("abc", 3);
    }
    TFileStream in(dir.Path() + "/f", FileMode::OpenRead);
    char buffer[8] = {};
    // Eight bytes are asked for and three exist: the end of the file shortens the count and raises
    // nothing. The zeroed buffer supplies the terminator for the string comparison.
    EXPECT_EQ(in.Read(buffer, sizeof buffer), 3u);
    EXPECT_STREQ(buffer, "abc");
}

TEST(StringList, SortedKeepsCaseVariantsAndDropsExactDuplicates) {
    TStringList list(true);
    // Six names go in and five stay. Names that differ in case alone stand next to each other, the
    // capital first, and only the second "readme" is dropped. IndexOf then finds exact spellings
    // alone.
    for (const char* name : {"readme", "b.txt", "README", "A.txt", "readme", "a.txt"}) list.Add(name);
    EXPECT_EQ(list.Lines(), (std::vector<std::string>{"A.txt", "a.txt", "b.txt", "README", "readme"}));
    EXPECT_EQ(list.IndexOf("README"), 3);
    EXPECT_EQ(list.IndexOf("ReadMe"), -1);
    TStringList bulk(true);
    // Adding many names at once has to keep the order and the duplicate rule of single Add calls.
    bulk.AddMany({"readme", "README", "readme", "x"});
    EXPECT_EQ(bulk.Lines(), (std::vector<std::string>{"README", "readme", "x"}));
    // A list made without the flag keeps the order of insertion and its duplicates.
    TStringList plain;
    plain.Add("b");
    plain.Add("a");
    plain.Add("b");
    EXPECT_EQ(plain.Lines(), (std::vector<std::string>{"b", "a", "b"}));
}

TEST(Messages, SendingReachesTheProcedureAndReturnsItsAnswer) {
    uint32_t id = RegisterWindowMessage(MZ_WM_ARCEXTRACT);
    // Registered messages have numbers from 0xC000 up, clear of the fixed ones. One name gives one
    // number, which is how a sender and a receiver agree on it, and 0 reports failure.
    EXPECT_GE(id, 0xC000u);
    EXPECT_EQ(RegisterWindowMessage(MZ_WM_ARCEXTRACT), id);
    EXPECT_NE(RegisterWindowMessage("another"), id);
    EXPECT_EQ(RegisterWindowMessage(""), 0u);
    // The C entry has to share the table of the C++ function, or a library's messages would arrive
    // under another number.
    EXPECT_EQ(MzRegisterWindowMessage(MZ_WM_ARCEXTRACT), id);

    uintptr_t seenState = 0;
    intptr_t seenRecord = 0;
    // The procedure holds references to id, seenState and seenRecord, so the window must be
    // destroyed before these locals go away.
    HWND window = CreateHiddenWindow([&](HWND, uint32_t message, uintptr_t wParam, intptr_t lParam) -> intptr_t {
        // Anything but the registered message goes to the default procedure, so the 1 below can
        // come only from this handler.
        if (message != id) return DefWindowProc(0, message, wParam, lParam);
        seenState = wParam;
        seenRecord = lParam;
        return 1;
    });
    ASSERT_NE(window, 0u);
    MZ_EXTRACTINGINFOEX record{};
    // Through the C entry, as an archiver library sends it.
    EXPECT_EQ(MzSendMessage(window, id, MZ_ARCEXTRACT_INPROCESS, reinterpret_cast<intptr_t>(&record)), 1);
    EXPECT_EQ(seenState, static_cast<uintptr_t>(MZ_ARCEXTRACT_INPROCESS));
    // The record travels as its address in lParam and is not copied. The receiver reads the
    // sender's own struct, which has to live until the send returns.
    EXPECT_EQ(seenRecord, reinterpret_cast<intptr_t>(&record));
    EXPECT_EQ(SendMessage(window, id + 1, 0, 0), 0);  // other messages: the default answer
    EXPECT_TRUE(DestroyWindow(window));
    // A destroyed window answers 0 and not the handler's 1, so the procedure is no longer reached.
    EXPECT_EQ(SendMessage(window, id, 0, 0), 0);
    EXPECT_FALSE(IsWindow(window));
}

TEST(DynamicLibrary, NameMapping) {
    // The Windows name is put in lower case, its ending is replaced by ".so", and "lib" goes in
    // front.
    EXPECT_EQ(SharedObjectName("UNLHA32.DLL"), "libunlha32.so");
    EXPECT_EQ(SharedObjectName("ZIP32J.DLL"), "libzip32j.so");
    EXPECT_EQ(SharedObjectName("tar32.dll"), "libtar32.so");
}

TEST(DynamicLibrary, LibraryPathWinsOverTheProgramsOwnDirectory) {
    using Command = MZ_COMMAND_PROC;
    // Starts without the variable, so that the first load has to find the copy in the program's
    // own directory.
    unsetenv("LD_LIBRARY_PATH");
    HMODULE own = LoadLibrary("MZTESTLIB.DLL");
    ASSERT_NE(own, 0u) << LastLoadError();
    EXPECT_EQ(GetModuleFileName(own), std::string(MIZURU_TEST_PLUGIN_DIR) + "/libmztestlib.so");
    auto ownEntry = reinterpret_cast<Command>(GetProcAddress(own, "Unlha"));
    ASSERT_NE(ownEntry, nullptr);
    // The two builds of the test library answer with different codes, 1 for the program's own copy
    // and 2 for the overriding one, so the call proves which code was loaded.
    EXPECT_EQ(ownEntry(0, "", nullptr, 0), 1);
    FreeLibrary(own);

    // The first directory does not exist and must be passed over. The system loader uses the value
    // this variable had when the process started, so a change made here counts only because the
    // platform layer looks at the variable itself.
    setenv("LD_LIBRARY_PATH", "/nonexistent:" MIZURU_TEST_OVERRIDE_DIR, 1);
    HMODULE overriding = LoadLibrary("MZTESTLIB.DLL");
    ASSERT_NE(overriding, 0u);
    EXPECT_EQ(GetModuleFileName(overriding), std::string(MIZURU_TEST_OVERRIDE_DIR) + "/libmztestlib.so");
    EXPECT_EQ(reinterpret_cast<Command>(GetProcAddress(overriding, "Unlha"))(0, "", nullptr, 0), 2);
    EXPECT_EQ(GetProcAddress(overriding, "UnlhaNoSuchEntry"), nullptr);
    unsetenv("LD_LIBRARY_PATH");

    EXPECT_EQ(LoadLibrary("NOSUCHLIBRARY.DLL"), 0u);
}

TEST(DynamicLibrary, CLibraryLoadsByItsWindowsName) {
    setenv("LD_LIBRARY_PATH", MIZURU_TEST_C_LIBRARY_DIR, 1);
    HMODULE module = LoadLibrary("UNLHA32.DLL");
    // Cleared before the assertion, since a failed ASSERT returns at once and would leave the path
    // set for later tests.
    unsetenv("LD_LIBRARY_PATH");
    ASSERT_NE(module, 0u);
    auto command = reinterpret_cast<MZ_COMMAND_PROC>(GetProcAddress(module, "Unlha"));
    ASSERT_NE(command, nullptr);
    char output[16];
    // The text has 13 characters and fits the 16-byte buffer with its terminator. It must arrive
    // unchanged, with its quotes and the space at the end.
    EXPECT_EQ(command(0, "u -+ \"a.lzh\" ", output, sizeof output), 3);
    EXPECT_STREQ(output, "u -+ \"a.lzh\" ");
}

TEST(Program, DataFilesAreFoundOnThePath) {
    TempDir dir;
    dir.Touch("stub.dat");
    // getenv gives null for an unset variable, and a string cannot be built from null. The value
    // is copied because the setenv below may invalidate the pointer.
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (dir.Path() + ":" + oldPath).c_str(), 1);
    EXPECT_EQ(SearchDataFile("stub.dat"), dir.Path() + "/stub.dat");
    EXPECT_EQ(SearchDataFile("no-such-stub.dat"), "");
    setenv("PATH", oldPath.c_str(), 1);
}

TEST(DynamicLibrary, SearchOverrideReplacesTheWholeSearch) {
    SetLibrarySearchOverride(std::vector<std::string>{MIZURU_TEST_OVERRIDE_DIR});
    HMODULE module = LoadLibrary("MZTESTLIB.DLL");
    ASSERT_NE(module, 0u);
    EXPECT_EQ(GetModuleFileName(module), std::string(MIZURU_TEST_OVERRIDE_DIR) + "/libmztestlib.so");
    FreeLibrary(module);
    // An empty list and nullopt are different settings: the list means that no directory is
    // searched, while nullopt takes the override away and brings the usual search back.
    SetLibrarySearchOverride(std::vector<std::string>{});
    EXPECT_EQ(LoadLibrary("MZTESTLIB.DLL"), 0u) << "not even the program's own directory";
    SetLibrarySearchOverride(std::nullopt);
    HMODULE own = LoadLibrary("MZTESTLIB.DLL");
    EXPECT_NE(own, 0u);
    FreeLibrary(own);
}

// In a locale with a collation of its own, a list sorted at once (with collation keys) has
// the same order as one built name by name through CompareNames.
TEST(StringList, SortingAtOnceAgreesWithAddingOneByOneInALanguageLocale) {
    TempDir dir;
    // Builds the locale in the scratch directory, so the test does not depend on which ones the
    // system has installed. LOCPATH then points the C library there.
    std::string command = "localedef -i en_US -f UTF-8 " + dir.Path() + "/en_US.UTF-8 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << "localedef could not build en_US.UTF-8";
    setenv("LOCPATH", dir.Path().c_str(), 1);
    // setlocale with null only asks for the current locale. The answer is copied into a string
    // because the next setlocale call may overwrite its storage.
    std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "en_US.UTF-8"), nullptr);
    std::vector<std::string> names = {"readme", "README", "b.txt", "B.txt", "a.txt", "_x",  "10",
                                      "9",      "Äpfel",  "apfel", "日本",  "ab",    "a b", "readme"};
    TStringList oneByOne(true);
    for (const auto& name : names) oneByOne.Add(name);
    TStringList atOnce(true);
    atOnce.AddMany(names);
    EXPECT_EQ(atOnce.Lines(), oneByOne.Lines());
    // Fourteen names go in and thirteen remain. README and readme, or B.txt and b.txt, must not be
    // merged even where the collation treats them as close.
    EXPECT_EQ(atOnce.Count(), names.size() - 1) << "only the exact duplicate is dropped";
    // Strictly less, not less or equal: if two different names compared as equal, a sorted list
    // would take one for a duplicate of the other and lose it.
    for (std::size_t i = 1; i < atOnce.Count(); ++i)
        EXPECT_LT(CompareNames(atOnce[i - 1], atOnce[i]), 0) << atOnce[i - 1] << " / " << atOnce[i];
    std::setlocale(LC_ALL, previous.c_str());
    unsetenv("LOCPATH");
}
