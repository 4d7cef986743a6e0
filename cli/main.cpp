// mizuru-arc: the archive component from the command line, for scripts and tests.
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "translations/MessageCatalogue.h"

namespace {

// An error's message in the user's language, where the catalogue has it.
void PrintError(const std::exception& error) {
    std::fprintf(stderr, "mizuru-arc: %s\n",
                 mizuru::catalogue::TranslateMessage(error.what()).c_str());
}

}  // namespace

int main(int argc, char* argv[]) {
    using namespace mizuru::cli;
    TCommandLine line;
    try {
        line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const EUsageError& error) {
        PrintError(error);
        std::fputs(ShortUsage().c_str(), stderr);
        return 2;
    } catch (const std::exception& error) {
        PrintError(error);
        return 2;
    }
    if (line.help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    try {
        return RunCommand(line, stdout, stderr, ::isatty(STDERR_FILENO) != 0);
    } catch (const std::exception& error) {
        // EArchiver and the platform's errors: their message says what went wrong.
        std::fflush(stdout);
        PrintError(error);
        return 2;
    }
}
