#include "plugins/unarj32j/ArjCommand.h"

#include "mizuru/arcapi.h"
#include "platform/Errors.h"
#include "platform/FileWalker.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/CommandText.h"
#include "plugins/common/ExpansionLimit.h"
#include "plugins/common/LhaSwitches.h"

namespace mizuru::unarj32j {

using plugin::ArchiverError;

namespace {

const plugin::CommandSyntax &arjSyntax() {
    static const plugin::CommandSyntax syntax = [] {
        plugin::CommandSyntax s;
        // The LHA library's writing letters are known words, so that they are refused as such
        // rather than taken for the archive name.
        s.commandWords = {"x", "e", "t", "u", "a", "f", "d", "s"};
        plugin::addLhaSwitches(s);
        s.switches.push_back({"jb", plugin::SwitchValue::Number});
        s.switches.push_back(plugin::noExpansionLimitSwitch());
        return s;
    }();
    return syntax;
}

// A -jo / -job text as a time bound, read as the file walker reads it when packing (a text of
// another length is no bound). A date alone covers the whole day.
platform::TDateTime dateBound(const plugin::ParsedCommand &parsed, std::string_view name, bool isLatest) {
    const plugin::Switch *bound = parsed.find(name);
    if (bound == nullptr) return 0;
    try {
        return platform::ParseDateBound(bound->value, isLatest ? "235959" : "000000");
    } catch (const platform::EConvertError &error) {
        throw ArchiverError(MZ_ERROR_COMMAND_NAME, "-" + std::string(name) + bound->value + ": " + error.what());
    }
}

}  // namespace

ArjRequest parseArjCommand(std::string_view text) {
    const plugin::ParsedCommand parsed = plugin::parseCommand(text, arjSyntax());
    ArjRequest r;
    if (!parsed.command.empty())
        r.letter = static_cast<char>(std::tolower(static_cast<unsigned char>(parsed.command[0])));
    if (r.letter != 0 && r.letter != 'x' && r.letter != 'e' && r.letter != 't')
        throw ArchiverError(MZ_ERROR_NOT_SUPPORT,
                            std::string("command ") + r.letter + ": ARJ archives are only read here (x, e, t)");
    r.archive = parsed.archive;
    r.baseDirectory = parsed.baseDirectory;
    r.names = parsed.names;
    r.withPaths = parsed.number("x").value_or(1) != 0 && r.letter != 'e';
    r.replaceNewerFiles = parsed.number("c").value_or(0) >= 1;
    r.earliest = dateBound(parsed, "jo", false);
    r.latest = dateBound(parsed, "job", true);
    r.exclusions = parsed.values("jx");
    r.expansionLimit = plugin::expansionLimitOf(parsed);
    if (const auto chapter = parsed.number("jb"); chapter && *chapter > 0) {
        if (*chapter > 255)
            throw ArchiverError(MZ_ERROR_COMMAND_NAME,
                                "-jb" + std::to_string(*chapter) + ": chapters are numbered 1 to 255");
        r.chapter = static_cast<unsigned>(*chapter);
    }
    return r;
}

}  // namespace mizuru::unarj32j
