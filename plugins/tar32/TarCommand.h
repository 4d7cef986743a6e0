// The tar library's command texts: "c" (create) and "x" (extract), ExtractMem's text without a
// command, the switch table, and the archive and base directory that this family names by the
// switches -f and -o (README.md beside this file has the table).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plugins/common/ExpansionLimit.h"

namespace mizuru::tar32 {

enum class Compression { None, Gzip, Bzip2, Compress };

// What one command asks for.
struct TarRequest {
    char command = 0;                             // 'c', 'x'; 0 for ExtractMem
    std::string archive;                          // -f
    std::string baseDirectory;                    // -o, with a trailing '/'; "" when none was given
    std::vector<std::string> names;               // files to pack, or member patterns; response files read
    bool includeHidden = true;                    // -I leaves names beginning with '.' out of directories
    bool gnuFormat = false;                       // -g writes GNU tar headers instead of pax
    bool withPaths = true;                        // --use-directory=0: no directories
    bool matchFileNames = false;                  // --check-all-path=0: patterns also match file names
    bool compressionAsked = false;                // -z or -B was given
    Compression compression = Compression::None;  // -z: gzip (compress for .Z and .taz names), -B: bzip2
    int level = -1;                               // -zN / -BN; -1 is the default of the compression
    plugin::ExpansionLimit expansionLimit;        // --no-expansion-limit lifts it
};

// Parses a command text. Switches stand before the archive; "-f ARCHIVE" names the archive and
// may be followed by "-o DIR"; every token after them is a name. Without -f the first token
// that is not a switch is the archive, as in the other libraries. Throws
// ArchiverError(MZ_ERROR_COMMAND_NAME) for an unknown command or switch, a value out of range
// or no archive, MZ_ERROR_RESPONSE_READ for an unreadable response file.
TarRequest parseTarCommand(std::string_view text);

// Whether the archive's name asks for the compress format (.Z) rather than gzip under -z:
// names ending in ".Z" or ".taz" (any case for ".taz").
bool namesCompressFormat(const std::string &archive);

}  // namespace mizuru::tar32
