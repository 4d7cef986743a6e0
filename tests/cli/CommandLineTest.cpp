// The command line of mizuru-arc: which arguments are accepted, what they set, and which are
// refused with a message naming the culprit.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/CommandLine.h"

namespace mizuru::cli {
namespace {

using Args = std::vector<std::string>;

TArchiverOptions OptionsAfter(std::initializer_list<const char*> assignments) {
    TArchiverOptions options;
    for (const char* assignment : assignments) SetOptionByName(options, assignment);
    return options;
}

TEST(SetOptionByNameTest, SetsEachKindOfProperty) {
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
    EXPECT_EQ(OptionsAfter({"UserFileList=a=b"}).UserFileList, "a=b");
    EXPECT_EQ(OptionsAfter({"ResFileUsage="}).ResFileUsage, TResFileUsage{});
    EXPECT_EQ(OptionsAfter({"ResFileUsage=pack,unpack,remove,update"}).ResFileUsage,
              (TResFileUsage{ruOnPack, ruOnUnpack, ruOnRemoveItem, ruOnUpdate}));
}

struct RefusedOption {
    const char* assignment;
    const char* named;  // the message must name this
};

class RefusedOptionTest : public testing::TestWithParam<RefusedOption> {};

TEST_P(RefusedOptionTest, IsAUsageErrorNamingIt) {
    TArchiverOptions options;
    try {
        SetOptionByName(options, GetParam().assignment);
        FAIL() << GetParam().assignment << " was accepted";
    } catch (const EUsageError& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().named), std::string::npos) << error.what();
    }
    // Nothing was set by the refused assignment.
    TArchiverOptions fresh;
    EXPECT_EQ(options.a, fresh.a);
    EXPECT_EQ(options.jx.Count(), 0u);
    EXPECT_EQ(options.ResFileUsage, fresh.ResFileUsage);
}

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
    TCommandLine line = ParseCommandLine({"pack", "-C", "/base", "--type=zip", "-o", "a=1", "--output-size", "0",
                                          "--show-output", "--print-command", "/x/y.lzh", "one", "-d", "--help"});
    EXPECT_EQ(line.command, TCommand::Pack);
    EXPECT_EQ(line.baseDir, "/base");
    EXPECT_EQ(line.type, atZip);
    EXPECT_EQ(line.options.a, 1);
    EXPECT_EQ(line.outputSize, 0);
    EXPECT_TRUE(line.showOutput);
    EXPECT_TRUE(line.printCommand);
    EXPECT_FALSE(line.help);
    EXPECT_EQ(line.archive, "/x/y.lzh");
    // After the archive everything is a name, even what looks like an option.
    EXPECT_EQ(line.names, (Args{"one", "-d", "--help"}));

    EXPECT_EQ(ParseCommandLine({"check", "--mode", "-7", "a.zip"}).checkMode, -7);
    EXPECT_EQ(ParseCommandLine({"list", "--base-dir=/b", "-T", "auto", "a"}).type, atAutoDetect);
    EXPECT_EQ(ParseCommandLine({"extract", "--", "-odd.lzh"}).archive, "-odd.lzh");
    EXPECT_EQ(ParseCommandLine({"pack", "a.lzh"}).outputSize, 8192);
    EXPECT_TRUE(ParseCommandLine({"--help"}).help);
    EXPECT_TRUE(ParseCommandLine({"cat", "--help"}).help);
}

TEST(ParseCommandLineTest, EveryTypeNameIsKnown) {
    const std::pair<const char*, TArchiverType> types[] = {
        {"lha", atLha}, {"zip", atZip}, {"cab", atCab}, {"arj", atArj}, {"tar", atTar},
        {"tgz", atTgz}, {"bz2", atBZ2}, {"rar", atRar}, {"bga", atBga}, {"auto", atAutoDetect}};
    for (const auto& [name, type] : types) EXPECT_EQ(ParseTypeName(name), type) << name;
}

struct RefusedLine {
    Args arguments;
    const char* named;
};

class RefusedLineTest : public testing::TestWithParam<RefusedLine> {};

TEST_P(RefusedLineTest, IsAUsageErrorNamingTheProblem) {
    try {
        ParseCommandLine(GetParam().arguments);
        FAIL() << "accepted";
    } catch (const EUsageError& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().named), std::string::npos) << error.what();
    }
}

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
                                         RefusedLine{{"check", "a.lzh", "extra"}, "'extra'"}));

}  // namespace
}  // namespace mizuru::cli
