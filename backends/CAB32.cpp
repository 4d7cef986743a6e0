#include "backends/CAB32.h"

#include "archives/ArchiverMessages.h"
#include "archives/BackendRegistry.h"
#include "platform/FileNames.h"

namespace mizuru {
namespace {

TLibraryBinding& CabLibrary() {
    static TLibraryBinding library("CAB32.DLL", "Cab", messages::CabLibraryMissing);
    return library;
}

}  // namespace

TCab32::TCab32() : TLibraryBackend(CabLibrary()) {}

// Extract hands the library a full archive path, so the archive is found the same way whatever
// directory the extraction works in.
int32_t TCab32::Extract(HWND window, const std::string& archiveName, TArchiverOptions& options,
                        const std::string& baseDir, const TFileList& files, bool /*useResFile*/,
                        std::string& output) {
    return BuildAndExecute(CabLibrary(), "-x", window, platform::ExpandFileName(archiveName),
                           options, baseDir, files, options.ResFileUsage.Contains(ruOnUnpack),
                           output);
}

int32_t TCab32::Pack(HWND window, const std::string& archiveName, TArchiverOptions& options,
                     const std::string& baseDir, const TFileList& files, bool /*useResFile*/,
                     std::string& output) {
    return BuildAndExecute(CabLibrary(), "-a", window, archiveName, options, baseDir, files,
                           options.ResFileUsage.Contains(ruOnPack), output);
}

// The library makes the self-extracting file itself; the directory stands where the base
// directory would, and no file name is given.
int32_t TCab32::MakeSfx(HWND window, const std::string& archiveName, TArchiverOptions& options,
                        const std::string& dir, std::string& output) {
    return BuildAndExecute(CabLibrary(), "-f", window, archiveName, options, dir,
                           TFileList{TPCharArray{}}, false, output);
}

int32_t TCab32::ExtractMem(HWND window, const std::string& archiveName, TArchiverOptions& options,
                           const std::string& memberName, void* buffer, uint32_t bufferSize,
                           uint32_t* writtenSize) {
    return BuildAndExtractMem(CabLibrary(), window, archiveName, options, memberName, buffer,
                              bufferSize, writtenSize);
}

void TCab32::AddSwitches(TCmdOpt& cmd, const TArchiverOptions& options) const {
    if (options.c == 1) cmd.Add("-o");                     // overwrite without asking
    if (options.n > 0 || HasOwnerWindow()) cmd.Add("-i");  // no dialog of the library's own
    if (options.r > 0) cmd.Add("-r");                      // recurse into directories
    if (options.x == 0) cmd.Add("-j");                     // without directory names
    if (options.ji > 0) cmd.Add("-q");
}

// No existence test: the library's open decides.
bool ProbeCabArchive(const std::string& fileName) {
    return ProbeWithLibrary(CabLibrary(), fileName);
}

MIZURU_REGISTER_BACKEND(atCab, TCab32);
MIZURU_REGISTER_PROBE(TProbeOrder::Cab, atCab, ProbeCabArchive);

}  // namespace mizuru
