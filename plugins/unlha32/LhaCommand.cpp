/*
 * Turns a command text into an LhaRequest. The shared parser splits the text by a table of command
 * words and switches, and the switches it found then become typed fields, with a default for each
 * absent one. A switch has to be in the table to be looked up; a number switch that is in the
 * table but not read below sets no field.
 */
#include "plugins/unlha32/LhaCommand.h"

#include "mizuru/arcapi.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/ExpansionLimit.h"

namespace mizuru::unlha32 {

using plugin::ArchiverError;
using plugin::SwitchValue;

// The table is built once, on the first call, and the same object is handed out afterwards.
const plugin::CommandSyntax &lhaSyntax() {
    static const plugin::CommandSyntax syntax = [] {
        plugin::CommandSyntax s;
        s.commandWords = {"u", "a", "x", "e", "d", "f", "s", "t"};
        s.withoutBaseDirectory = {"d", "t"};  // they name members, or nothing
        s.switches.push_back({"+", SwitchValue::None});
        for (const char *number :
             {"a",   "c",   "e",   "f",  "h",  "i",  "l",  "m",  "n",  "o",  "p",  "r",  "s",   "t",  "u",   "x",
              "y",   "z",   "jc",  "jd", "je", "jf", "jh", "ji", "jm", "jn", "jp", "jr", "jss", "jw", "jyc", "jyd",
              "jyk", "jyn", "jyo", "ga", "gd", "ge", "gf", "gj", "gm", "gn", "go", "gp", "gs",  "gu", "gw"})
            s.switches.push_back({number, SwitchValue::Number});
        for (const char *text : {"w", "jo", "job", "jx", "jz", "gr"}) s.switches.push_back({text, SwitchValue::Text});
        s.switches.push_back(plugin::noExpansionLimitSwitch());
        return s;
    }();
    return syntax;
}

LhaRequest parseLhaCommand(std::string_view text, plugin::BaseDirectory baseDirectory) {
    plugin::ParsedCommand parsed = plugin::parseCommand(text, lhaSyntax(), baseDirectory);
    LhaRequest r;
    // The letter stays 0 when the text has no command. The cast is needed because tolower is
    // undefined for negative char values.
    if (!parsed.command.empty())
        r.letter = static_cast<char>(std::tolower(static_cast<unsigned char>(parsed.command[0])));
    r.archive = parsed.archive;
    r.baseDirectory = parsed.baseDirectory;
    r.names = parsed.names;

    if (auto o = parsed.number("o")) {
        switch (*o) {
            case 5: r.method = lzh::Method::Lh5; break;
            case 6: r.method = lzh::Method::Lh6; break;
            case 7: r.method = lzh::Method::Lh7; break;
            default:
                throw ArchiverError(MZ_ERROR_COMMAND_NAME,
                                    "-o" + std::to_string(*o) + ": the method must be -o5, -o6 or -o7");
        }
    }
    // Read after -o so that storing wins: "-o7 -z1" gives Store, while "-o3 -z1" has already
    // thrown.
    if (parsed.number("z").value_or(0) >= 1) r.method = lzh::Method::Store;
    // -1 stands for an absent switch, which keeps it apart from an explicit -r0 or -p0.
    r.recursion = static_cast<int>(parsed.number("r").value_or(-1));
    r.pathRule = static_cast<int>(parsed.number("p").value_or(-1));
    r.includeHidden = parsed.number("a").value_or(0) >= 1;
    r.withPaths = parsed.number("x").value_or(1) != 0;
    r.ignoreTimes = parsed.number("c").value_or(0) >= 1;
    if (const auto *w = parsed.find("w")) r.workDirectory = w->value;
    if (const auto *jo = parsed.find("jo")) r.earliest = jo->value;
    if (const auto *job = parsed.find("job")) r.latest = job->value;
    r.exclusions = parsed.values("jx");
    r.windowedProgram = parsed.number("gw").value_or(0) >= 1;
    r.expansionLimit = plugin::expansionLimitOf(parsed);
    return r;
}

}  // namespace mizuru::unlha32
