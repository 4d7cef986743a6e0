// The command texts libunarj32j.so reads: the LHA-style texts the ARJ back-end builds (its
// letter "x" and the LHA builder's switches), "e" and "t" for direct callers, and one switch of
// its own, -jb (README.md has the table).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DateTime.h"
#include "plugins/common/ExpansionLimit.h"

namespace mizuru::unarj32j {

// What one command asks for, read from the parsed text.
struct ArjRequest {
    char letter = 0;  // 'x', 'e', 't'; 0 for ExtractMem
    std::string archive;
    std::string baseDirectory;       // "" when none was given
    std::vector<std::string> names;  // member patterns; none means every member
    bool withPaths = true;           // -x0 (and e) extract without paths
    bool replaceNewerFiles = false;  // -c1: replace existing files whatever their times
    // -jo / -job: bounds of the members' last-write times, local; 0 for none.
    platform::TDateTime earliest = 0, latest = 0;
    std::vector<std::string> exclusions;    // -jx: member patterns left out
    std::optional<unsigned> chapter;        // -jbN: the chapter to extract (default: the last)
    plugin::ExpansionLimit expansionLimit;  // --no-expansion-limit lifts it
};

// Parses and interprets a command text. Throws ArchiverError: MZ_ERROR_NOT_SUPPORT for a
// command that writes (u a f d s: ARJ archives are only read here), MZ_ERROR_COMMAND_NAME for
// an unknown command or switch, a missing archive name or a bad date, MZ_ERROR_RESPONSE_READ
// for an unreadable response file.
ArjRequest parseArjCommand(std::string_view text);

}  // namespace mizuru::unarj32j
