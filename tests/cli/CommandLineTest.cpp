// The command line of mizuru-arc: which arguments are accepted, what they set, and which are
// refused with a message naming the culprit.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/CommandLine.h"
#include "cli/Listing.h"

namespace mizuru::cli {
namespace {

using Args = std::vector<std::string>;

// Assignments are applied in order to one fresh set of options, so repeated ones can build on each
// other. EUsageError is not caught here: a refused assignment fails the test that expected it to
// work.
TArchiverOptions OptionsAfter(std::initializer_list<const char*> assignments) {
    TArchiverOptions options;
    for (const char* assignment : assignments) SetOptionByName(options, assignment);
    return options;
}

TEST(SetOptionByNameTest, SetsEachKindOfProperty) {
    // 127 and -128 are the ends of the accepted range; the refused table below holds their
    // neighbours 128 and -129. Giving jx twice adds a second line and does not replace the first.
    TArchiverOptions options =
        OptionsAfter({"a=1", "jm=-1", "gw=127", "x=-128", "jo=20240101", "w=", "UserOptions=-v -q", "jx=*.bak",
                      "jx=*.tmp", "PackFilter=archiver", "ResFileUsage=unpack,update"});
    EXPECT_EQ(options.a, 1);
    EXPECT_EQ(options.jm, -1);
    EXPECT_EQ(options.gw, 127);
    EXPECT_EQ(options.x, -128);
    EXPECT_EQ(options.jo, "20240101");
    EXPECT_EQ(options.w, "");                 // given and empty, no longer unset
    EXPECT_EQ(options.UserOptions, "-v -q");  // only the first '=' separates
    EXPECT_EQ(options.jx.Lines(), (std::vector<std::string>{"*.bak", "*.tmp"}));
    EXPECT_EQ(options.PackFilter, pfArchiver);
    EXPECT_EQ(options.ResFileUsage, (TResFileUsage{ruOnUnpack, ruOnUpdate}));
    // The value runs from the first '=' to the end of the text, so a=b arrives whole.
    EXPECT_EQ(OptionsAfter({"UserFileList=a=b"}).UserFileList, "a=b");
    // An empty value is allowed here and means the empty set, whereas "a=" and "jx=" are refused.
    EXPECT_EQ(OptionsAfter({"ResFileUsage="}).ResFileUsage, TResFileUsage{});
    EXPECT_EQ(OptionsAfter({"ResFileUsage=pack,unpack,remove,update"}).ResFileUsage,
              (TResFileUsage{ruOnPack, ruOnUnpack, ruOnRemoveItem, ruOnUpdate}));
}

// One assignment that must be refused, with the piece of text that has to appear in the error.
struct RefusedOption {
    const char* assignment;
    const char* named;  // the message must name this
};

class RefusedOptionTest : public testing::TestWithParam<RefusedOption> {};

TEST_P(RefusedOptionTest, IsAUsageErrorNamingIt) {
    TArchiverOptions options;
    // The exception is caught by hand because its text is checked too. FAIL() leaves the function
    // at once, so an accepted assignment does not reach the checks below, and an exception of
    // another type passes the catch and fails the test.
    try {
        SetOptionByName(options, GetParam().assignment);
        FAIL() << GetParam().assignment << " was accepted";
    } catch (const EUsageError& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().named), std::string::npos) << error.what();
    }
    // Nothing was set by the refused assignment.
    TArchiverOptions fresh;
    // One property of each kind is compared: a number, a list and a set. The set matters for
    // "ResFileUsage=pack,delete", where the first word is valid and must not be applied before the
    // second is refused.
    EXPECT_EQ(options.a, fresh.a);
    EXPECT_EQ(options.jx.Count(), 0u);
    EXPECT_EQ(options.ResFileUsage, fresh.ResFileUsage);
}

// The quoted text is sometimes the option's name and sometimes the offending value. The edge cases
// are a number too large for 64 bits, a blank before the digit, a missing '=', an empty name
// (shown as '') and a trailing comma that leaves an empty word in the list.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedOptionTest,
    testing::Values(RefusedOption{"nosuch=1", "'nosuch'"}, RefusedOption{"A=1", "'A'"},  // names are case-sensitive
                    RefusedOption{"a=128", "'a'"}, RefusedOption{"a=-129", "'-129'"}, RefusedOption{"a=x", "'x'"},
                    RefusedOption{"a=", "'a'"}, RefusedOption{"a=1.5", "'1.5'"}, RefusedOption{"a= 1", "'a'"},
                    RefusedOption{"a=99999999999999999999", "'a'"}, RefusedOption{"a", "'a'"},
                    RefusedOption{"=1", "''"}, RefusedOption{"jx=", "'jx'"}, RefusedOption{"PackFilter=both", "'both'"},
                    RefusedOption{"ResFileUsage=pack,delete", "'delete'"},
                    RefusedOption{"ResFileUsage=pack,", "ResFileUsage"}));

TEST(ParseCommandLineTest, ReadsOptionsThenArchiveThenNames) {
    // Values are given both as a separate argument (-C /base) and after '=' (--type=zip). /x/y.lzh
    // is the first argument that is neither an option nor an option's value, so it becomes the
    // archive and ends the options.
    TCommandLine line = ParseCommandLine({"pack", "-C", "/base", "--type=zip", "-o", "a=1", "--output-size", "0",
                                          "--show-output", "--print-command", "/x/y.lzh", "one", "-d", "--help"});
    EXPECT_EQ(line.command, TCommand::Pack);
    EXPECT_EQ(line.baseDir, "/base");
    EXPECT_EQ(line.type, atZip);
    EXPECT_EQ(line.options.a, 1);
    EXPECT_EQ(line.outputSize, 0);
    EXPECT_TRUE(line.showOutput);
    EXPECT_TRUE(line.printCommand);
    // The --help in this line stands after the archive, so it is a name and must not ask for help.
    EXPECT_FALSE(line.help);
    EXPECT_EQ(line.archive, "/x/y.lzh");
    // After the archive everything is a name, even what looks like an option.
    EXPECT_EQ(line.names, (Args{"one", "-d", "--help"}));

    // An option that takes a value takes the next argument even if it starts with '-', so -7 is
    // the mode and not an unknown option.
    EXPECT_EQ(ParseCommandLine({"check", "--mode", "-7", "a.zip"}).checkMode, -7);
    EXPECT_EQ(ParseCommandLine({"list", "--base-dir=/b", "-T", "auto", "a"}).type, atAutoDetect);
    // "--" ends the options, which lets an archive name begin with '-'.
    EXPECT_EQ(ParseCommandLine({"extract", "--", "-odd.lzh"}).archive, "-odd.lzh");
    // 8192 is the size used when --output-size is not given; the explicit 0 above must stay 0 and
    // not fall back to it.
    EXPECT_EQ(ParseCommandLine({"pack", "a.lzh"}).outputSize, 8192);
    // Help and version need no command, and with a command they need no archive: cat --help passes
    // although cat alone lacks its operands.
    EXPECT_TRUE(ParseCommandLine({"--help"}).help);
    EXPECT_TRUE(ParseCommandLine({"cat", "--help"}).help);
    EXPECT_TRUE(ParseCommandLine({"--version"}).version);
    EXPECT_TRUE(ParseCommandLine({"list", "--version"}).version);
    EXPECT_TRUE(ParseCommandLine({"extract", "-q", "a.zip"}).quiet);
    EXPECT_TRUE(ParseCommandLine({"extract", "--quiet", "a.zip"}).quiet);
    EXPECT_FALSE(ParseCommandLine({"extract", "a.zip"}).quiet);
    EXPECT_TRUE(ParseCommandLine({"list", "--json", "a.zip"}).json);
}

// check and test are one command; without --mode it reads every member's data.
TEST(ParseCommandLineTest, CheckAndTestDefaultToTheThoroughMode) {
    for (const char* name : {"check", "test"}) {
        const TCommandLine line = ParseCommandLine({name, "a.lzh"});
        EXPECT_EQ(line.command, TCommand::Check) << name;
        EXPECT_EQ(line.checkMode, MZ_CHECKARCHIVE_FULLCRC) << name;
        // An explicit 0 must survive; it is not to be taken for a mode that was left out.
        EXPECT_EQ(ParseCommandLine({name, "--mode", "0", "a.lzh"}).checkMode, 0) << name;
    }
}

// Names are bytes: JSON gets every character, escapes what JSON and terminals need escaped, and
// stands U+FFFD for each byte that is not UTF-8 (the bytes themselves go to name_bytes).
TEST(JsonStringTest, EscapesAndReplacesWhatIsNotUtf8) {
    // The input is a std::string and not a C string because one row contains a zero byte.
    struct Case {
        std::string bytes;
        std::string json;
        bool valid;
    };
    // Replacement goes by byte, not by broken sequence: the cut E6 97 gives two U+FFFD and the
    // surrogate ED A0 80 gives three. C2 85 is valid UTF-8 but encodes a control character, so it
    // is escaped and still counts as valid. The last row passes its length, 5, because the text
    // would otherwise end at the zero.
    const Case cases[] = {
        {"plain.txt", "\"plain.txt\"", true},
        {"a\"b\\c/d", "\"a\\\"b\\\\c/d\"", true},
        {"tab\tline\nret\r", "\"tab\\tline\\nret\\r\"", true},
        {"esc\x1B[31m\x7F", "\"esc\\u001b[31m\\u007f\"", true},
        {"c1\xC2\x85", "\"c1\\u0085\"", true},                                       // NEL, a C1 control
        {"\xE6\x97\xA5\xF0\x9F\x98\x80", "\"\xE6\x97\xA5\xF0\x9F\x98\x80\"", true},  // kept as is
        {"latin\xE9.txt", "\"latin\xEF\xBF\xBD.txt\"", false},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", false},                  // an overlong '/'
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", false},  // a surrogate
        {"cut\xE6\x97", "\"cut\xEF\xBF\xBD\xEF\xBF\xBD\"", false},
        {std::string("nul\0x", 5), "\"nul\\u0000x\"", true},
    };
    for (const Case& c : cases) {
        // The flag starts as the opposite of the expected result, so the check fails if JsonString
        // leaves it untouched.
        bool valid = !c.valid;
        EXPECT_EQ(JsonString(c.bytes, &valid), c.json) << c.bytes;
        EXPECT_EQ(valid, c.valid) << c.bytes;
    }
    // Two lower-case digits for each byte with nothing between them: six bytes give twelve digits,
    // and the E9 that is not UTF-8 is kept as e9.
    EXPECT_EQ(HexBytes("latin\xE9"), "6c6174696ee9");
}

TEST(ParseCommandLineTest, EveryTypeNameIsKnown) {
    // These are the names that --type takes; a name outside the table, such as 7z, is refused in
    // the table of refused lines below.
    const std::pair<const char*, TArchiverType> types[] = {
        {"lha", atLha}, {"zip", atZip}, {"cab", atCab}, {"arj", atArj}, {"tar", atTar},
        {"tgz", atTgz}, {"bz2", atBZ2}, {"rar", atRar}, {"bga", atBga}, {"auto", atAutoDetect}};
    for (const auto& [name, type] : types) EXPECT_EQ(ParseTypeName(name), type) << name;
}

// The arguments start with the command, without the program's name, as ParseCommandLine expects
// them. An empty list is the line with no command.
struct RefusedLine {
    Args arguments;
    const char* named;
};

class RefusedLineTest : public testing::TestWithParam<RefusedLine> {};

TEST_P(RefusedLineTest, IsAUsageErrorNamingTheProblem) {
    try {
        // The result is dropped because only the exception counts: returning normally leads to
        // FAIL().
        ParseCommandLine(GetParam().arguments);
        FAIL() << "accepted";
    } catch (const EUsageError& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().named), std::string::npos) << error.what();
    }
}

// The rows cover each stage: the command, a missing archive, an option without its value, unknown
// options, bad values, and operands the command does not take. "a=300" shows that an error about a
// single property comes through with the property's name. --json is refused for extract although
// list accepts it.
INSTANTIATE_TEST_SUITE_P(Table, RefusedLineTest,
                         testing::Values(RefusedLine{{}, "no command"}, RefusedLine{{"zip", "a.zip"}, "'zip'"},
                                         RefusedLine{{"pack"}, "no archive"}, RefusedLine{{"pack", "-C"}, "-C"},
                                         RefusedLine{{"pack", "-x", "a.lzh"}, "'-x'"},
                                         RefusedLine{{"pack", "-T", "7z", "a"}, "'7z'"},
                                         RefusedLine{{"pack", "-o", "a=300", "a.lzh"}, "'a'"},
                                         RefusedLine{{"pack", "--output-size", "-1", "a"}, "'-1'"},
                                         RefusedLine{{"pack", "--output-size=big", "a"}, "'big'"},
                                         RefusedLine{{"check", "--mode", "deep", "a"}, "'deep'"},
                                         RefusedLine{{"cat", "a.lzh"}, "exactly one"},
                                         RefusedLine{{"cat", "a.lzh", "m1", "m2"}, "exactly one"},
                                         RefusedLine{{"type", "a.lzh", "extra"}, "'extra'"},
                                         RefusedLine{{"check", "a.lzh", "extra"}, "'extra'"},
                                         RefusedLine{{"extract", "--json", "a.lzh"}, "--json"}));

}  // namespace
}  // namespace mizuru::cli
