// The command line of mizuru-arc: parsing and validation, kept apart from running the
// command so that every rule can be checked without a library.
//
//   mizuru-arc COMMAND [OPTIONS] ARCHIVE [NAME...]
//
// Options come before ARCHIVE: everything after it is a name, so a file called "-d" is a
// name there (and "--" ends the options before an archive whose name begins with '-').
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "archives/ARCHIVES.h"

namespace mizuru::cli {

enum class TCommand { Pack, Extract, Delete, Update, Sfx, List, Check, Cat, Type };

// check (and test) with no --mode: every header and every member's data against its checksum.
inline constexpr int32_t DefaultCheckMode = MZ_CHECKARCHIVE_FULLCRC;

// A command line that cannot be run as written; the message names the offending part.
class EUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TCommandLine {
    bool help = false;     // --help: print the usage and do nothing else
    bool version = false;  // --version: print the versions and do nothing else
    TCommand command = TCommand::Pack;
    std::string archive;
    std::vector<std::string> names;
    std::string baseDir;                   // -C / --base-dir
    std::optional<TArchiverType> type;     // -T / --type, applied after the archive name
    TArchiverOptions options;              // the option set after every -o
    int32_t outputSize = 8192;             // --output-size
    int32_t checkMode = DefaultCheckMode;  // --mode (check)
    bool showOutput = false;               // --show-output
    bool printCommand = false;             // --print-command
    bool quiet = false;                    // -q / --quiet: no progress line
    bool json = false;                     // --json (list)
};

// Parses the arguments after the program name; EUsageError when they are not a valid command.
TCommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// Sets one option of the option set from "NAME=VALUE", NAME being the property's name:
// numbers -128..127; texts as given (empty included); jx adds a line; ResFileUsage a comma
// list of pack, unpack, remove, update (or empty); PackFilter archiver or component.
// EUsageError naming the option for an unknown name or a value it cannot take.
void SetOptionByName(TArchiverOptions& options, std::string_view assignment);

// The type for a --type name: lha zip cab arj tar tgz bz2 rar bga auto.
TArchiverType ParseTypeName(std::string_view name);

// The full usage (--help) and the short reminder shown after a usage error.
std::string UsageText();
std::string ShortUsage();

}  // namespace mizuru::cli
