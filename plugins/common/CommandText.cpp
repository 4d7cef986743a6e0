/*
 * Turns a command text into a ParsedCommand in one pass from left to right. The text is first cut
 * into tokens, which are then consumed in a fixed order: an optional command word, switches, the
 * archive, an optional base directory, and names. Switches are matched against the family's table,
 * and the command found on the way decides whether a base directory may follow. Names from
 * response files are spliced in where the file was mentioned. Bad input ends in an ArchiverError,
 * so a caller gets no half-parsed result.
 */
#include "plugins/common/CommandText.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mizuru/arcapi.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/UniqueFd.h"

namespace mizuru::plugin {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Folds only A to Z, independent of the locale; other bytes, such as those of UTF-8 text, must
// match exactly.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Expects a token that starts with '-'. An exact name wins over a prefix and leaves the value
// empty, so a Number switch given without digits is accepted here.
Switch matchSwitch(const std::string &token, const CommandSyntax &syntax) {
    const std::string_view body = std::string_view(token).substr(1);
    for (const SwitchSpec &spec : syntax.switches)
        if (spec.name == body) return Switch{spec.name, "", spec.isCommand};

    const SwitchSpec *best = nullptr;
    for (const SwitchSpec &spec : syntax.switches) {
        if (spec.value == SwitchValue::None || !body.starts_with(spec.name)) continue;
        // The longest name wins whatever the table's order: with "j" and "jo" both taking text,
        // -jo20240101 gives "jo" with the value "20240101". Of two equally long names the first
        // stays.
        if (best == nullptr || spec.name.size() > best->name.size()) best = &spec;
    }
    if (best == nullptr) throw ArchiverError(MZ_ERROR_COMMAND_NAME, "unknown switch " + token);
    Switch result{best->name, std::string(body.substr(best->name.size())), best->isCommand};
    if (best->value == SwitchValue::Number && !result.number()) {
        // A switch without a name (ZIP's -0 to -9) begins every token: what is not its number
        // is some other switch, and unknown.
        if (best->name.empty()) throw ArchiverError(MZ_ERROR_COMMAND_NAME, "unknown switch " + token);
        throw ArchiverError(MZ_ERROR_COMMAND_NAME, "switch -" + best->name + " takes a number: " + token);
    }
    return result;
}

}  // namespace

std::vector<std::string> tokenizeCommand(std::string_view text) {
    std::vector<std::string> tokens;
    std::string current;
    bool inToken = false, inQuotes = false;
    for (char c : text) {
        if (c == '"') {
            inQuotes = !inQuotes;
            // A quote alone starts a token, which is how "" yields an empty one.
            inToken = true;
        } else if (isBlank(c) && !inQuotes) {
            if (inToken) tokens.push_back(std::move(current));
            // A moved-from string has unspecified contents, so it must be cleared before the next
            // token.
            current.clear();
            inToken = false;
        } else {
            current.push_back(c);
            inToken = true;
        }
    }
    if (inQuotes) throw ArchiverError(MZ_ERROR_COMMAND_NAME, "unclosed double quote in command");
    if (inToken) tokens.push_back(std::move(current));
    return tokens;
}

std::optional<long> Switch::number() const {
    std::string_view text = value;
    // std::from_chars accepts a leading minus but no plus, so the plus is dropped first.
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    long result = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
    // The whole text must be used up: "12" gives 12, while "12x", a lone "+" and a value too large
    // for long give std::nullopt.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return result;
}

// Searches from the back so that a repeated switch overrides earlier ones. The pointer refers into
// `switches` and is valid only while that vector is unchanged.
const Switch *ParsedCommand::find(std::string_view name) const {
    for (auto it = switches.rbegin(); it != switches.rend(); ++it)
        if (it->name == name) return &*it;
    return nullptr;
}

std::optional<long> ParsedCommand::number(std::string_view name) const {
    const Switch *found = find(name);
    return found ? found->number() : std::nullopt;
}

std::vector<std::string> ParsedCommand::values(std::string_view name) const {
    std::vector<std::string> result;
    for (const Switch &s : switches)
        if (s.name == name) result.push_back(s.value);
    return result;
}

namespace {

// Reads parsed.command, so it must be called after the command word and the switches have been
// handled.
bool takesBaseDirectory(const ParsedCommand &parsed, const CommandSyntax &syntax, BaseDirectory rule) {
    if (rule == BaseDirectory::Never) return false;
    for (const std::string &command : syntax.withoutBaseDirectory)
        if (equalsIgnoringAsciiCase(parsed.command, command)) return false;
    return true;
}

}  // namespace

ParsedCommand parseCommand(std::string_view text, const CommandSyntax &syntax, BaseDirectory baseDirectory) {
    const std::vector<std::string> tokens = tokenizeCommand(text);
    ParsedCommand parsed;
    std::size_t i = 0;

    if (i < tokens.size())
        for (const std::string &word : syntax.commandWords)
            if (equalsIgnoringAsciiCase(tokens[i], word)) {
                parsed.command = tokens[i++];
                break;
            }

    // Stops at the first token without a leading '-'; after the archive, a token such as -r is a
    // name. An empty token also ends the switches and is then rejected as the archive name.
    for (; i < tokens.size() && tokens[i].size() > 0 && tokens[i][0] == '-'; ++i) {
        Switch s = matchSwitch(tokens[i], syntax);
        if (s.isCommand) {
            // Also catches a command word followed by a command switch, since both fill the same
            // field.
            if (!parsed.command.empty())
                throw ArchiverError(MZ_ERROR_COMMAND_NAME, "two commands given: " + parsed.command + " and -" + s.name);
            parsed.command = s.name;
        }
        parsed.switches.push_back(std::move(s));
    }

    if (i >= tokens.size()) throw ArchiverError(MZ_ERROR_COMMAND_NAME, "no archive name given");
    parsed.archive = tokens[i++];
    if (parsed.archive.empty()) throw ArchiverError(MZ_ERROR_COMMAND_NAME, "the archive name is empty");

    // The empty check must precede back(), which is undefined on an empty string. A token not
    // taken here stays in place and becomes the first name.
    if (i < tokens.size() && !tokens[i].empty() && tokens[i].back() == '/' &&
        takesBaseDirectory(parsed, syntax, baseDirectory))
        parsed.baseDirectory = tokens[i++];

    for (; i < tokens.size(); ++i) {
        // A lone "@" is an ordinary name. Names read from a response file are added as they are,
        // so one that begins with '@' does not open another file.
        if (tokens[i].size() > 1 && tokens[i][0] == '@') {
            std::vector<std::string> listed = readResponseFile(tokens[i].substr(1));
            parsed.names.insert(parsed.names.end(), std::make_move_iterator(listed.begin()),
                                std::make_move_iterator(listed.end()));
        } else {
            parsed.names.push_back(tokens[i]);
        }
    }
    return parsed;
}

std::vector<std::string> readResponseFile(const std::string &path) {
    constexpr off_t kLimit = 64 * 1024 * 1024;
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw ArchiverError(MZ_ERROR_RESPONSE_READ, errnoMessage("cannot open response file", path, errno));
    struct stat info {};
    // The size test refuses a large file before any of it is read; the loop below checks again
    // because the file can grow meanwhile.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kLimit)
        throw ArchiverError(MZ_ERROR_RESPONSE_READ, "response file is not a regular file of at most 64 MiB: " + path);
    std::string content;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        // A read interrupted by a signal has transferred nothing and is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            throw ArchiverError(MZ_ERROR_RESPONSE_READ, errnoMessage("cannot read response file", path, error));
        }
        if (n == 0) break;
        content.append(chunk, static_cast<std::size_t>(n));
        if (static_cast<off_t>(content.size()) > kLimit)
            throw ArchiverError(MZ_ERROR_RESPONSE_READ, "response file grew beyond 64 MiB: " + path);
    }

    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        // A last line without a line feed still counts; `start` then passes the end and the loop
        // finishes.
        if (end == std::string::npos) end = content.size();
        std::string_view line(content.data() + start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Done after the CR is removed, or the closing quote would not be last. The size check
        // keeps a single quote character as a name, while "" becomes empty and is skipped. Blanks
        // inside a line belong to the name.
        if (line.size() >= 2 && line.front() == '"' && line.back() == '"') line = line.substr(1, line.size() - 2);
        if (!line.empty()) names.emplace_back(line);
    }
    return names;
}

}  // namespace mizuru::plugin
