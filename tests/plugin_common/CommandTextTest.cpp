/*
 * Checks how a command text becomes a ParsedCommand. tokenizeCommand is tried alone on blanks and
 * quotes, and parseCommand is given whole texts together with a CommandSyntax table that decides
 * what counts as a command or a switch. Two shared tables cover the two styles: a command word
 * with valued switches, and switches that can themselves be the command. Bad input must surface as
 * an ArchiverError, whose code and text are compared.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "plugins/common/ArchiverError.h"
#include "plugins/common/CommandText.h"

using namespace mizuru::plugin;

namespace {

// An LHA-like syntax: command letters, number and text switches.
const CommandSyntax &lhaSyntax() {
    // "jo" is a prefix of "job" and stands before it, so a parser that took the first match would
    // read -job as jo with the value "b". The pack test below relies on both entries being here.
    static const CommandSyntax syntax{{"u", "x", "d", "f", "s"},
                                      {{"+"},
                                       {"a", SwitchValue::Number},
                                       {"r", SwitchValue::Number},
                                       {"p", SwitchValue::Number},
                                       {"n", SwitchValue::Number},
                                       {"w", SwitchValue::Text},
                                       {"jo", SwitchValue::Text},
                                       {"job", SwitchValue::Text},
                                       {"jx", SwitchValue::Text},
                                       {"jyc", SwitchValue::Number},
                                       {"jm", SwitchValue::Number}}};
    return syntax;
}

// A ZIP-like syntax: no command word, command switches, exact flags and a level switch.
const CommandSyntax &zipSyntax() {
    // Names are written without the first dash, so the entry "-i" is matched by --i. The entries
    // marked true become the command when met. F and FF are separate flags, and -FFF fits neither,
    // which the error test uses.
    static const CommandSyntax syntax{{},
                                      {{"d", SwitchValue::None, true},
                                       {"A", SwitchValue::None, true},
                                       {"x", SwitchValue::None, true},
                                       {"S"},
                                       {"D"},
                                       {"F"},
                                       {"FF"},
                                       {"-i"},
                                       {"9"},
                                       {"0"},
                                       {"-5"}}};
    return syntax;
}

// Returns 0 and leaves the message untouched when the text parses. An exception of another type is
// not caught here and fails the calling test.
int32_t errorCode(std::string_view text, const CommandSyntax &syntax, std::string *message) {
    try {
        parseCommand(text, syntax);
    } catch (const ArchiverError &error) {
        *message = error.what();
        return error.code();
    }
    return 0;
}

}  // namespace

TEST(Tokenize, BlanksAndQuotes) {
    // Quotes group characters but do not end a token: x"y z"w comes out as the one token "xy zw".
    // An empty pair still yields an empty token, while blanks alone yield none.
    struct Case {
        const char *text;
        std::vector<std::string> tokens;
    } cases[] = {
        {" u -+ -a1  \"/w/memo.lzh\" \"/w/\" \"memo.txt\" ", {"u", "-+", "-a1", "/w/memo.lzh", "/w/", "memo.txt"}},
        {"\"a b\" x\"y z\"w", {"a b", "xy zw"}},
        {"\"\" a", {"", "a"}},
        {"", {}},
        {"   ", {}},
        {"\t-x\r\nname", {"-x", "name"}},
    };
    for (const Case &c : cases) EXPECT_EQ(tokenizeCommand(c.text), c.tokens) << c.text;
}

TEST(Tokenize, UnclosedQuoteIsACommandError) {
    try {
        tokenizeCommand("x \"arc");
        // Without this line the test would pass when nothing is thrown, since the code is checked
        // only in the handler.
        FAIL() << "no error";
    } catch (const ArchiverError &error) {
        EXPECT_EQ(error.code(), MZ_ERROR_COMMAND_NAME);
    }
}

TEST(ParseCommand, LhaPackWithSwitchesBaseDirectoryAndNames) {
    const ParsedCommand parsed = parseCommand(
        "u -+ -a1 -p-2 -n \"-w/tmp/x/\" \"-jo20240101\" \"-job\" \"-jx*.bak\" \"-jx*.tmp\" "
        " \"/w/memo.lzh\" \"/w/\" \"memo.txt\" \"-d\" ",
        lhaSyntax());
    EXPECT_EQ(parsed.command, "u");
    EXPECT_EQ(parsed.number("a"), 1);
    EXPECT_EQ(parsed.number("p"), -2);
    EXPECT_TRUE(parsed.has("n"));
    EXPECT_EQ(parsed.number("n"), std::nullopt);  // given without digits
    EXPECT_EQ(parsed.find("w")->value, "/tmp/x/");
    EXPECT_EQ(parsed.find("jo")->value, "20240101");
    ASSERT_TRUE(parsed.has("job"));  // longest name wins over "jo" + "b"
    EXPECT_EQ(parsed.find("job")->value, "");
    EXPECT_EQ(parsed.values("jx"), (std::vector<std::string>{"*.bak", "*.tmp"}));
    EXPECT_FALSE(parsed.has("r"));
    EXPECT_EQ(parsed.archive, "/w/memo.lzh");
    EXPECT_EQ(parsed.baseDirectory, "/w/");
    // After the archive, a token beginning with '-' is a name.
    EXPECT_EQ(parsed.names, (std::vector<std::string>{"memo.txt", "-d"}));
}

TEST(ParseCommand, NoCommandWordAndNoBaseDirectory) {
    // ExtractMem texts begin with a blank and have no command letter.
    const ParsedCommand parsed = parseCommand(" -+  \"a.lzh\" \"sub/x.txt\"", lhaSyntax());
    EXPECT_EQ(parsed.command, "");
    EXPECT_EQ(parsed.archive, "a.lzh");
    EXPECT_EQ(parsed.baseDirectory, "");
    EXPECT_EQ(parsed.names, std::vector<std::string>{"sub/x.txt"});
}

TEST(ParseCommand, CommandSwitchesAndExactFlags) {
    ParsedCommand parsed = parseCommand(" -S -D -FF --i -9  \"a.zip\" \"/b/\" \"f\"", zipSyntax());
    EXPECT_EQ(parsed.command, "");
    std::vector<std::string> names;
    for (const Switch &s : parsed.switches) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"S", "D", "FF", "-i", "9"}));

    parsed = parseCommand("-A /w/a.EXE", zipSyntax());
    EXPECT_EQ(parsed.command, "A");
    EXPECT_EQ(parsed.archive, "/w/a.EXE");
}

// The token after the archive that ends with '/' is the base directory only for a command that
// takes one; otherwise it is a name like any other.
TEST(ParseCommand, BaseDirectoryOnlyWhereTheCommandTakesOne) {
    CommandSyntax syntax = lhaSyntax();
    // The row with "D" shows that the case of the command does not matter: the list holds only
    // "d", yet sub/ remains a name there.
    syntax.withoutBaseDirectory = {"d"};
    const struct {
        const char *text;
        BaseDirectory rule;
        const char *baseDirectory;
        std::vector<std::string> names;
    } cases[] = {
        {"u a.lzh sub/ b.txt", BaseDirectory::AsTheCommandSays, "sub/", {"b.txt"}},
        {"d a.lzh sub/ b.txt", BaseDirectory::AsTheCommandSays, "", {"sub/", "b.txt"}},
        {"D a.lzh sub/ b.txt", BaseDirectory::AsTheCommandSays, "", {"sub/", "b.txt"}},
        {" a.lzh sub/", BaseDirectory::Never, "", {"sub/"}},
    };
    for (const auto &c : cases) {
        const ParsedCommand parsed = parseCommand(c.text, syntax, c.rule);
        EXPECT_EQ(parsed.baseDirectory, c.baseDirectory) << c.text;
        EXPECT_EQ(parsed.names, c.names) << c.text;
    }
}

TEST(ParseCommand, ErrorsNameTheProblem) {
    struct Case {
        const char *text;
        const CommandSyntax *syntax;
        // A fragment the message must contain. For the number of twenty nines, too large for 64
        // bits, the start of the switch is enough.
        const char *inMessage;
    } cases[] = {
        {"u -q a.lzh", &lhaSyntax(), "-q"},
        {"u -aX a.lzh", &lhaSyntax(), "-aX"},
        {"u -a99999999999999999999 a.lzh", &lhaSyntax(), "-a9999"},
        {"u -a1 -r1", &lhaSyntax(), "archive"},
        {"", &lhaSyntax(), "archive"},
        {"-FFF a.zip", &zipSyntax(), "-FFF"},
        {"-d -x a.zip", &zipSyntax(), "two commands"},
    };
    for (const Case &c : cases) {
        // Fresh for each row, so a message left by an earlier row cannot satisfy the search.
        std::string message;
        EXPECT_EQ(errorCode(c.text, *c.syntax, &message), MZ_ERROR_COMMAND_NAME) << c.text;
        EXPECT_NE(message.find(c.inMessage), std::string::npos) << message;
    }
}

TEST(ParseCommand, ResponseFileWithCrLfQuotedAndBareNames) {
    const auto dir = std::filesystem::temp_directory_path() / ("mz-rsp-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string list = (dir / "list.txt").string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // list before parseCommand reads it. The blank line must add no name, and the last name has no
    // line end after it.
    std::ofstream(list, std::ios::binary) << "\"memo.txt\"\r\n\"with blank.txt\"\r\nbare.txt\n\r\n\"-d\"";
    const ParsedCommand parsed = parseCommand("x -a1 \"a.lzh\" \"/out/\" \"first\" \"@" + list + "\" ", lhaSyntax());
    EXPECT_EQ(parsed.names, (std::vector<std::string>{"first", "memo.txt", "with blank.txt", "bare.txt", "-d"}));

    std::string message;
    EXPECT_EQ(errorCode("x a.lzh @" + (dir / "missing.txt").string(), lhaSyntax(), &message), MZ_ERROR_RESPONSE_READ);
    EXPECT_NE(message.find("missing.txt"), std::string::npos);
    std::filesystem::remove_all(dir);
}
