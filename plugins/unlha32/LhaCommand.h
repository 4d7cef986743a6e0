// The LHA family's command texts: its command letters and switch table, and what the switches
// mean for our operations (README.md has the table).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/common/CommandText.h"
#include "plugins/common/ExpansionLimit.h"
#include "plugins/lzh/Archive.h"

namespace mizuru::unlha32 {

const plugin::CommandSyntax &lhaSyntax();

// What one command asks for, read from the parsed text.
struct LhaRequest {
    char letter = 0;  // 'u', 'x', 'd', 'f', 's', 'e', 't', 'a'; 0 for ExtractMem
    std::string archive;
    std::string baseDirectory;              // "" when none was given
    std::vector<std::string> names;         // files to pack, or member patterns
    lzh::Method method = lzh::Method::Lh5;  // -o5 / -o6 / -o7, -z1 stores
    int recursion = -1;                     // -r
    int pathRule = -1;                      // -p
    bool includeHidden = false;             // -a1
    bool withPaths = true;                  // -x0 extracts without paths
    bool ignoreTimes = false;               // -c1 replaces members whatever their times
    std::string workDirectory;              // -w: where the temporary archive is written
    std::string earliest, latest;           // -jo / -job
    std::vector<std::string> exclusions;    // -jx
    bool windowedProgram = false;           // -gw1 or more: s joins the windowed self-extractor
    plugin::ExpansionLimit expansionLimit;  // --no-expansion-limit lifts it
};

// Parses and interprets a command text (ExtractMem's with BaseDirectory::Never). Throws
// ArchiverError(MZ_ERROR_COMMAND_NAME) for an unknown command or switch, a missing archive name
// or a switch value we cannot honour.
LhaRequest parseLhaCommand(std::string_view text,
                           plugin::BaseDirectory baseDirectory = plugin::BaseDirectory::AsTheCommandSays);

}  // namespace mizuru::unlha32
