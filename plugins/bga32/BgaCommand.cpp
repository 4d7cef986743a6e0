#include "plugins/bga32/BgaCommand.h"

#include <cctype>

#include "mizuru/arcapi.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/CommandText.h"
#include "plugins/common/ExpansionLimit.h"

namespace mizuru::bga32 {
namespace {

using plugin::ArchiverError;
using plugin::SwitchValue;

const plugin::CommandSyntax &syntax() {
    static const plugin::CommandSyntax table{
        {"a", "x", "d", "s"},
        {
            {"a", SwitchValue::None},          // pack: hidden files too
            {"o", SwitchValue::None},          // extract: replace existing files
            {"n", SwitchValue::None},          // extract: keep existing files (the default)
            {"i", SwitchValue::None},          // no display: accepted, the library shows none
            {"r", SwitchValue::None},          // pack: descend into directories
            {"j", SwitchValue::None},          // extract: without directory names
            {"l", SwitchValue::Number},        // pack: compression level
            plugin::noExpansionLimitSwitch(),  // extract: lift the expansion limit
        },
    };
    return table;
}

}  // namespace

BgaRequest parseBgaCommand(std::string_view text) {
    const plugin::ParsedCommand parsed = plugin::parseCommand(text, syntax());
    if (parsed.command.empty()) throw ArchiverError(MZ_ERROR_COMMAND_NAME, "no command letter given (a, x, d or s)");
    BgaRequest request;
    request.letter = static_cast<char>(std::tolower(static_cast<unsigned char>(parsed.command[0])));
    request.archive = parsed.archive;
    request.baseDirectory = parsed.baseDirectory;
    request.names = parsed.names;
    // Deleting names members only: a name ending in '/' right after the archive is a member
    // pattern, not a directory.
    if (request.letter == 'd' && !request.baseDirectory.empty()) {
        request.names.insert(request.names.begin(), request.baseDirectory);
        request.baseDirectory.clear();
    }
    for (const plugin::Switch &s : parsed.switches) {
        if (s.name == "a")
            request.includeHidden = true;
        else if (s.name == "o")
            request.overwrite = true;
        else if (s.name == "n")
            request.overwrite = false;
        else if (s.name == "r")
            request.recursive = true;
        else if (s.name == "j")
            request.withPaths = false;
        else if (s.name == "l") {
            const std::optional<long> level = s.number();
            if (level && (*level < 0 || *level > 9))
                throw ArchiverError(MZ_ERROR_COMMAND_NAME, "-l" + s.value + ": the level must be 0 (store) to 9");
            request.level = level ? static_cast<int>(*level) : -1;
        }
    }
    request.expansionLimit = plugin::expansionLimitOf(parsed);
    return request;
}

}  // namespace mizuru::bga32
