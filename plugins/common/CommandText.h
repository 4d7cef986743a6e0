// Reading the command texts the archive component sends (see "Command texts" in
// include/mizuru/arcapi.h): tokens, switches from a family's table, the archive name, the base
// directory, the names and response files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mizuru::plugin {

// Splits a command text into tokens. Blanks (space, tab, CR, LF) separate tokens; a
// double-quoted run belongs to the current token with the quotes removed, no escapes
// (`x"y z"` -> `xy z`, `""` -> an empty token). Throws ArchiverError(MZ_ERROR_COMMAND_NAME)
// for a quote that is never closed.
std::vector<std::string> tokenizeCommand(std::string_view text);

// What follows a switch's name inside its token.
enum class SwitchValue {
    None,    // the token is exactly the name: -+, -r, -FF, --i (name "-i")
    Number,  // an optional sign and digits, possibly none: -a1, -p-2, -a
    Text,    // any text, possibly none: -jo20240101, -jx*.bak, -w/tmp/
};

struct SwitchSpec {
    std::string name;  // without the leading '-'
    SwitchValue value = SwitchValue::None;
    bool isCommand = false;  // the switch names the operation (CAB's -a/-x, ZIP's -d/-A)
};

// A family's command syntax.
struct CommandSyntax {
    // Words accepted as the first token to name the operation (LHA: "u", "x", ...), compared
    // without regard to ASCII case. A first token that is not one of them is not a command.
    std::vector<std::string> commandWords;
    // Known switches. A token matches the switch whose name equals the whole token after the
    // '-', else the longest Number/Text switch whose name begins the token.
    std::vector<SwitchSpec> switches;
    // The commands (command words, without regard to ASCII case, or names of command switches)
    // that take no base directory: every token after their archive is a name, also one that
    // ends with '/' (LHA's d, ZIP32J's -d). A command not listed here takes one.
    std::vector<std::string> withoutBaseDirectory;
};

// Whether the token after the archive may be the base directory.
enum class BaseDirectory {
    AsTheCommandSays,  // when the command takes one and the token ends with '/'
    Never,             // ExtractMem's texts: the one name after the archive is the member's
};

struct Switch {
    std::string name;
    std::string value;  // the text after the name, "" for None switches
    bool isCommand = false;

    // The value as a number; std::nullopt when the value is empty.
    std::optional<long> number() const;
};

struct ParsedCommand {
    // The command word (as written) or the name of the command switch; "" when none.
    std::string command;
    // Every switch in order, command switches included.
    std::vector<Switch> switches;
    std::string archive;
    // The token right after the archive when it ends with '/' and the command takes a base
    // directory, else "".
    std::string baseDirectory;
    // Every later token in order, response files replaced by their names.
    std::vector<std::string> names;

    // The last occurrence of a switch, or nullptr.
    const Switch *find(std::string_view name) const;
    bool has(std::string_view name) const { return find(name) != nullptr; }
    // The number of the last occurrence; std::nullopt when absent or given without digits.
    std::optional<long> number(std::string_view name) const;
    // The values of every occurrence, in order (for repeatable switches such as -jx).
    std::vector<std::string> values(std::string_view name) const;
};

// Parses a command text with the family's syntax. Throws ArchiverError with
// MZ_ERROR_COMMAND_NAME (unknown switch, bad number, two command switches, missing archive
// name, unclosed quote) or MZ_ERROR_RESPONSE_READ (unreadable response file); the message says
// which.
ParsedCommand parseCommand(std::string_view text, const CommandSyntax &syntax,
                           BaseDirectory baseDirectory = BaseDirectory::AsTheCommandSays);

// Reads a response file: one name a line, in double quotes or bare, lines ended by CR LF or
// LF; empty lines are skipped. Throws ArchiverError(MZ_ERROR_RESPONSE_READ) when the file
// cannot be read or is larger than 64 MiB.
std::vector<std::string> readResponseFile(const std::string &path);

}  // namespace mizuru::plugin
