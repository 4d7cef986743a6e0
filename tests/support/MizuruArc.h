// mizuru-arc of the build, run as a user runs it: over the real archiver libraries of its own
// library directory (LD_LIBRARY_PATH, which may point at a test's recording libraries, is left
// out).
#pragma once

#include <string>
#include <vector>

#include "support/ShellTools.h"

namespace mizuru::test_support {

inline const char *mizuruArcPath() { return MIZURU_TEST_BINARY_DIR "/stage/bin/mizuru-arc"; }

// The command line that runs mizuru-arc with `arguments`, each quoted for the shell.
inline std::string mizuruArcCommand(const std::vector<std::string> &arguments) {
    std::string command = "env -u LD_LIBRARY_PATH " + ShellQuote(mizuruArcPath());
    for (const std::string &argument : arguments) command += " " + ShellQuote(argument);
    return command + " </dev/null";
}

// Runs it; standard output and error together.
inline ShellResult runMizuruArc(const std::vector<std::string> &arguments) {
    return RunShell(mizuruArcCommand(arguments));
}

}  // namespace mizuru::test_support
