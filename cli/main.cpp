// mizuru-arc: the archive component from the command line, for scripts and tests.
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/Messages.h"
#include "cli/Version.h"

int main(int argc, char* argv[]) {
    using namespace mizuru::cli;
    TCommandLine line;
    try {
        line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const EUsageError& error) {
        ReportError(stderr, error.what());
        std::fputs(ShortUsage().c_str(), stderr);
        return 2;
    } catch (const std::exception& error) {
        ReportError(stderr, error.what());
        return 2;
    }
    if (line.help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (line.version) {
        PrintVersion(stdout);
        return 0;
    }
    try {
        // Progress only for a person watching a terminal, and not when asked for quiet.
        return RunCommand(line, stdout, stderr, !line.quiet && ::isatty(STDERR_FILENO) != 0);
    } catch (const std::exception& error) {
        // EArchiver and the platform's errors: their message says what went wrong.
        std::fflush(stdout);
        ReportError(stderr, error.what());
        return 2;
    }
}
