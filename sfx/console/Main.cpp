// The console self-extracting program: installed as sfx16.dat (ZIP), kmtarsef.exe (TAR family)
// and used by the LHA, CAB and BGA libraries; the archive is appended to a copy of it.
#include <cstdio>

#include "sfx/core/CommandLine.h"
#include "sfx/core/Console.h"
#include "sfx/core/Payload.h"

int main(int argc, char *argv[]) {
    using namespace mizuru::sfx;
    const std::string program = ownProgramPath();
    const ParsedOptions parsed = parseOptions(argc, argv, false);
    if (!parsed.error.empty()) return reportBadUsage(program, parsed.error);
    return runInTerminal(parsed.options, program, false);
}
