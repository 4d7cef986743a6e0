// Running a parsed mizuru-arc command against the archive component.
#pragma once

#include <cstdio>

#include "cli/CommandLine.h"

namespace mizuru::cli {

// Runs the command, writing results to `out` and messages to `err`; returns the exit status:
// 0 when the library returned 0, 1 when it returned another code. Errors of the component
// (EArchiver) and of the platform propagate to the caller, which reports them with status 2.
// With `progress`, the library's progress is shown on `err`.
int RunCommand(const TCommandLine& line, std::FILE* out, std::FILE* err, bool progress);

}  // namespace mizuru::cli
