#include "cli/Version.h"

#include <string>

#include "cli/Messages.h"
#include "platform/DynamicLibrary.h"

namespace mizuru::cli {
namespace {

// The libraries the back-ends load, by the names they ask for.
constexpr const char* ArchiverLibraries[] = {
    "UNLHA32.DLL",  "UNZIP32.DLL", "ZIP32J.DLL",  "LMZIP32.DLL", "CAB32.DLL",
    "UNARJ32J.DLL", "tar32.dll",   "UNRAR32.DLL", "BGA32.DLL",
};

}  // namespace

void PrintVersion(std::FILE* out) {
    // The one version of the tree: the project's, given by the build.
    std::fprintf(out, "%s\n", text::Fill(text::VersionLine, {MIZURU_VERSION}).c_str());
    std::fprintf(out, "%s\n", text::LibrariesHeading);
    for (const char* name : ArchiverLibraries) {
        const platform::HMODULE module = platform::LoadLibrary(name);
        const std::string where =
            module != 0 ? platform::GetModuleFileName(module) : std::string(text::LibraryNotFound);
        std::fprintf(out, "  %-13s %s\n", name, where.c_str());
    }
}

}  // namespace mizuru::cli
