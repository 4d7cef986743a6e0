#include "backends/BGA32.h"

#include "archives/ArchiverMessages.h"
#include "archives/BackendRegistry.h"
#include "platform/FileNames.h"

namespace mizuru {
namespace {

TLibraryBinding& BgaLibrary() {
    static TLibraryBinding library("BGA32.DLL", "Bga", messages::BgaLibraryMissing);
    return library;
}

// The library is not asked about a path where no file stands.
bool FileStandsThere(TLibraryBinding& /*library*/, const std::string& path) {
    return platform::FileExists(path);
}

}  // namespace

TBGA32::TBGA32() : TLibraryBackend(BgaLibrary()) {}

int32_t TBGA32::Extract(HWND window, const std::string& archiveName, TArchiverOptions& options,
                        const std::string& baseDir, const TFileList& files, bool useResFile,
                        std::string& output) {
    return BuildAndExecute(BgaLibrary(), "x", window, archiveName, options, baseDir, files,
                           useResFile, output);
}

int32_t TBGA32::Pack(HWND window, const std::string& archiveName, TArchiverOptions& options,
                     const std::string& baseDir, const TFileList& files, bool useResFile,
                     std::string& output) {
    return BuildAndExecute(BgaLibrary(), "a", window, archiveName, options, baseDir, files,
                           useResFile, output);
}

// Deleting names members of the archive, so no base directory takes part, not even the "./"
// that would keep a first name ending in '/' from being read as one: the library reads every
// name after the archive of "d" as a member.
int32_t TBGA32::Delete(HWND window, const std::string& archiveName, TArchiverOptions& options,
                       const std::string& /*baseDir*/, const TFileList& files, bool /*useResFile*/,
                       std::string& output) {
    return BuildAndExecute(BgaLibrary(), "d", window, archiveName, options, "", files,
                           options.ResFileUsage.Contains(ruOnRemoveItem), output,
                           TBaseDirUse::NotTaken);
}

// The library makes the self-extracting file itself; the directory stands where the base
// directory would, and no file name is given (a response file, when used, is written empty).
int32_t TBGA32::MakeSfx(HWND window, const std::string& archiveName, TArchiverOptions& options,
                        const std::string& dir, std::string& output) {
    return BuildAndExecute(BgaLibrary(), "s", window, archiveName, options, dir,
                           TFileList{TPCharArray{}}, options.ResFileUsage.Contains(ruOnRemoveItem),
                           output);
}

void TBGA32::AddSwitches(TCmdOpt& cmd, const TArchiverOptions& options) const {
    cmd.AddSwitch("a", options.a > 0);                      // hidden files too
    cmd.Add(options.c > 0 ? "-o" : "-n");                   // replace existing files, or keep them
    cmd.AddSwitch("i", options.n > 0 || HasOwnerWindow());  // no display of the library's own
    cmd.AddSwitch("r", options.r > 0);                      // recurse into directories
    cmd.AddSwitch("j", options.x < 1);                      // extract without directory names
    cmd.AddNumberOption("l", options.jm);                   // compression level
}

bool ProbeBgaArchive(const std::string& fileName) {
    return ProbeWithLibrary(BgaLibrary(), fileName, FileStandsThere);
}

MIZURU_REGISTER_BACKEND(atBga, TBGA32);
MIZURU_REGISTER_PROBE(TProbeOrder::Bga, atBga, ProbeBgaArchive);

}  // namespace mizuru
