// What a self-extracting program does in a terminal: help, list, test or unpack the archive it
// carries, with messages on standard output and errors on standard error.
#pragma once

#include <string>

#include "sfx/core/CommandLine.h"

namespace mizuru::sfx {

// Runs `options` on the archive behind the program at `programPath`; returns the exit status.
// The default destination is the current directory.
int runInTerminal(const Options &options, const std::string &programPath, bool windowed);

// Reports a wrong command line; returns kExitBadUsage.
int reportBadUsage(const std::string &programPath, const std::string &error);

// The program's name as its user called it, for messages.
std::string programName(const std::string &programPath);

}  // namespace mizuru::sfx
