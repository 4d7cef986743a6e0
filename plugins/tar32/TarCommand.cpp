#include "plugins/tar32/TarCommand.h"

#include "mizuru/arcapi.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/CommandText.h"
#include "plugins/common/ExpansionLimit.h"

namespace mizuru::tar32 {
namespace {

using plugin::ArchiverError;
using plugin::SwitchValue;

const plugin::CommandSyntax &tarSyntax() {
    static const plugin::CommandSyntax syntax{
        {"c", "x"},
        {
            {"AH", SwitchValue::None},                  // pack hidden files too (the default)
            {"I", SwitchValue::None},                   // leave hidden files out of directories
            {"-display-dialog=", SwitchValue::Number},  // no dialog: accepted, we show none
            {"g", SwitchValue::None},                   // GNU tar headers
            {"-check-all-path=", SwitchValue::Number},  // 0: patterns match file names too
            {"-use-directory=", SwitchValue::Number},   // 0: without directories
            {"z", SwitchValue::Number},                 // gzip (or compress), level 1-9
            {"B", SwitchValue::Number},                 // bzip2, block size 1-9 (x 100 kB)
            plugin::noExpansionLimitSwitch(),           // extract: lift the expansion limit
        },
    };
    return syntax;
}

bool endsWith(std::string_view text, std::string_view suffix, bool ignoreCase) {
    if (text.size() < suffix.size()) return false;
    text = text.substr(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char a = text[i], b = suffix[i];
        if (ignoreCase && a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// The text as the shared parser reads it: the archive and the base directory moved to where
// the other families have them ("-f a.tar -o dir/ n" -> "\"a.tar\" \"dir/\" \"n\""), so that
// switch matching, numbers and response files are read the one shared way. A base directory
// token always follows the archive ("./" when none was given) so that a name ending in '/' is
// never taken for one. No token can hold a double quote, so quoting each is exact. The value of
// -f is the archive whatever it begins with: the shared parser is given "./-t.tar" for
// "-t.tar" (it would take a leading '-' for a switch), and `named` keeps the name as given.
std::string normalisedText(const std::vector<std::string> &tokens, bool &baseGiven, std::string &named) {
    std::string head, archive, base;
    bool haveArchive = false;
    auto quoted = [](const std::string &token) { return " \"" + token + "\""; };
    auto valueAfter = [&tokens](std::size_t &i) -> const std::string & {
        if (i + 1 >= tokens.size()) throw ArchiverError(MZ_ERROR_COMMAND_NAME, tokens[i] + " needs a value");
        return tokens[++i];
    };
    std::size_t i = 0;
    if (!tokens.empty() && (tokens[0] == "c" || tokens[0] == "x" || tokens[0] == "C" || tokens[0] == "X"))
        head += quoted(tokens[i++]);
    for (; i < tokens.size() && !haveArchive; ++i) {
        const std::string &token = tokens[i];
        if (token == "-f") {
            archive = valueAfter(i);
            haveArchive = true;
        } else if (token == "-o") {
            base = valueAfter(i);
            baseGiven = true;
        } else if (token.starts_with("-")) {
            head += quoted(token);
        } else {
            archive = token;  // no -f: the first name is the archive, as in the other families
            haveArchive = true;
        }
    }
    if (!haveArchive) throw ArchiverError(MZ_ERROR_COMMAND_NAME, "no archive named (-f ARCHIVE)");
    if (i < tokens.size() && tokens[i] == "-o") {
        base = valueAfter(i);
        baseGiven = true;
        ++i;
    }
    if (baseGiven && base.empty()) base = "./";
    if (baseGiven && base.back() != '/') base += '/';
    named = archive;
    std::string text =
        head + quoted(archive.starts_with("-") ? "./" + archive : archive) + quoted(baseGiven ? base : "./");
    for (; i < tokens.size(); ++i) text += quoted(tokens[i]);
    return text;
}

}  // namespace

bool namesCompressFormat(const std::string &archive) {
    return endsWith(archive, ".Z", false) || endsWith(archive, ".taz", true);
}

TarRequest parseTarCommand(std::string_view text) {
    bool baseGiven = false;
    std::string archive;
    const plugin::ParsedCommand parsed =
        plugin::parseCommand(normalisedText(plugin::tokenizeCommand(text), baseGiven, archive), tarSyntax());
    TarRequest r;
    if (!parsed.command.empty()) r.command = parsed.command[0] == 'C' || parsed.command[0] == 'c' ? 'c' : 'x';
    r.archive = archive;
    r.baseDirectory = baseGiven ? parsed.baseDirectory : "";
    r.names = parsed.names;
    if (r.archive.empty()) throw ArchiverError(MZ_ERROR_COMMAND_NAME, "the archive name is empty");

    // -AH and -I: the later one wins.
    for (const plugin::Switch &s : parsed.switches) {
        if (s.name == "AH") r.includeHidden = true;
        if (s.name == "I") r.includeHidden = false;
    }
    r.gnuFormat = parsed.has("g");
    r.withPaths = parsed.number("-use-directory=").value_or(1) != 0;
    r.matchFileNames = parsed.number("-check-all-path=").value_or(1) == 0;
    r.expansionLimit = plugin::expansionLimitOf(parsed);
    for (const char *name : {"z", "B"}) {
        const plugin::Switch *compression = parsed.find(name);
        if (!compression) continue;
        r.compressionAsked = true;
        r.compression = name[0] == 'B'                   ? Compression::Bzip2
                        : namesCompressFormat(r.archive) ? Compression::Compress
                                                         : Compression::Gzip;
        if (const auto level = compression->number()) {
            if (*level < 0 || *level > 9)
                throw ArchiverError(MZ_ERROR_COMMAND_NAME,
                                    std::string("-") + name + std::to_string(*level) + ": the level must be 0 to 9");
            r.level = static_cast<int>(*level);
        }
    }
    return r;
}

}  // namespace mizuru::tar32
