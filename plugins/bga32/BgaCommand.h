// The BGA library's command texts: its command letters, its switch table and what one command
// asks for (README.md beside this file has the table).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plugins/common/ExpansionLimit.h"

namespace mizuru::bga32 {

// What one command asks for, read from its text.
struct BgaRequest {
    char letter = 0;  // 'a', 'x', 'd' or 's'
    std::string archive;
    std::string baseDirectory;              // "" when none was given; ends with '/'
    std::vector<std::string> names;         // files to pack, or member patterns
    bool includeHidden = false;             // -a: hidden files are listed too
    bool overwrite = false;                 // -o replaces existing files, -n keeps them (the later wins)
    bool recursive = false;                 // -r: descend into directories
    bool withPaths = true;                  // -j: extract without directory names
    int level = -1;                         // -lN: 0 stores, 1-9; -1 the method's default
    plugin::ExpansionLimit expansionLimit;  // --no-expansion-limit lifts it
};

// Parses a command text. Throws ArchiverError: MZ_ERROR_COMMAND_NAME for a missing or unknown
// command letter, an unknown switch, a level outside 0-9 or a missing archive name;
// MZ_ERROR_RESPONSE_READ for an unreadable response file.
BgaRequest parseBgaCommand(std::string_view text);

}  // namespace mizuru::bga32
