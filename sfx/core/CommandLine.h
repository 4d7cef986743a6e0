// The command line of the self-extracting programs.
#pragma once

#include <optional>
#include <string>

namespace mizuru::sfx {

enum class Action { Unpack, List, Test, Help };

struct Options {
    Action action = Action::Unpack;
    std::optional<std::string> destination;  // -d DIR
    bool overwrite = false;                  // -o
    bool withoutAsking = false;              // -y (the windowed program): unpack at once
};

struct ParsedOptions {
    Options options;
    std::string error;  // set: the command line is wrong, and why
};

// Reads the arguments after the program name. `windowed` accepts the windowed program's -y.
ParsedOptions parseOptions(int argc, char *const argv[], bool windowed);

// The help text of the program called `programName`.
std::string helpText(const std::string &programName, bool windowed);

// The exit statuses.
inline constexpr int kExitDone = 0;      // everything was unpacked (listed, tested) and checked
inline constexpr int kExitFailed = 1;    // damage, or items not unpacked
inline constexpr int kExitBadUsage = 2;  // a wrong command line

}  // namespace mizuru::sfx
