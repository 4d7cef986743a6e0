#include "backends/CAB32.h"

#include "archives/ArchiverMessages.h"
#include "archives/BackendRegistry.h"
#include "backends/LibraryBinding.h"
#include "platform/FileNames.h"

namespace mizuru {
namespace {

TLibraryBinding& CabLibrary() {
    static TLibraryBinding library("CAB32.DLL", "Cab", messages::CabLibraryMissing);
    return library;
}

}  // namespace

void TCab32::LoadDLL() { CabLibrary().Load(); }

void TCab32::FreeDLL() { CabLibrary().Release(); }

MZ_HARC TCab32::OpenArchive(HWND window, const std::string& archiveName, uint32_t mode) {
    return CabLibrary().OpenArchive(window, platform::ExpandFileName(archiveName), mode);
}

int32_t TCab32::FindFirst(MZ_HARC handle, void* info, const std::string& wildName) {
    return CabLibrary().FindFirst(handle, wildName, info);
}

int32_t TCab32::FindNext(MZ_HARC handle, void* info) { return CabLibrary().FindNext(handle, info); }

int32_t TCab32::CloseArchive(MZ_HARC handle) { return CabLibrary().CloseArchive(handle); }

// Extract and Pack take the response-file flag from the option set's ResFileUsage, not from
// their caller. Extract hands the library a full archive path, so the archive is found the
// same way whatever directory the extraction works in.
int32_t TCab32::Extract(HWND window, const std::string& archiveName, TArchiverOptions& options,
                        const std::string& baseDir, const TFileList& files, bool /*useResFile*/,
                        std::string& output) {
    return BuildAndExecute("-x", window, platform::ExpandFileName(archiveName), options, baseDir,
                           files, options.ResFileUsage.Contains(ruOnUnpack), output);
}

int32_t TCab32::Pack(HWND window, const std::string& archiveName, TArchiverOptions& options,
                     const std::string& baseDir, const TFileList& files, bool /*useResFile*/,
                     std::string& output) {
    return BuildAndExecute("-a", window, archiveName, options, baseDir, files,
                           options.ResFileUsage.Contains(ruOnPack), output);
}

// The library makes the self-extracting file itself; the directory stands where the base
// directory would, and no file name is given.
int32_t TCab32::MakeSfx(HWND window, const std::string& archiveName, TArchiverOptions& options,
                        const std::string& dir, std::string& output) {
    return BuildAndExecute("-f", window, archiveName, options, dir, TFileList{TPCharArray{}}, false,
                           output);
}

int32_t TCab32::ExtractMem(HWND window, const std::string& archiveName, TArchiverOptions& options,
                           const std::string& memberName, void* buffer, uint32_t bufferSize,
                           uint32_t* writtenSize) {
    LastCommand = BuildCommandLine("", archiveName, options, "", TFileList{memberName}, false);
    return CabLibrary().ExtractMem(window, LastCommand, buffer, bufferSize, writtenSize);
}

int32_t TCab32::CheckArchive(const std::string& archiveName, int32_t mode, int32_t modeExtra) {
    return CabLibrary().CheckArchive(archiveName, mode + modeExtra);
}

bool TCab32::SetOwnerWindow(HWND window, void* callback) {
    TArchiver::SetOwnerWindow(window, callback);
    return CabLibrary().SetOwnerWindowEx(window, callback) != 0;
}

bool TCab32::KillOwnerWindow(HWND window) {
    bool accepted = CabLibrary().KillOwnerWindowEx(window) != 0;
    TArchiver::KillOwnerWindow(window);
    return accepted;
}

std::string TCab32::BuildCommandLine(const std::string& command, const std::string& archiveName,
                                     const TArchiverOptions& options, const std::string& baseDir,
                                     const TFileList& files, bool useResFile) const {
    TCmdOpt cmd;
    if (options.c == 1) cmd.Add("-o");                       // overwrite without asking
    if (options.n > 0 || HasOwnerWindow()) cmd.Add("-i");   // no dialog of the library's own
    if (options.r > 0) cmd.Add("-r");                        // recurse into directories
    if (options.x == 0) cmd.Add("-j");                       // without directory names
    if (options.ji > 0) cmd.Add("-q");
    cmd.Add(options.UserOptions);
    AddArchiveAndDir(cmd, archiveName, baseDir);
    AddFileList(cmd, options, files, useResFile);
    return command + cmd.CmdLine;
}

int32_t TCab32::ExecuteCommand(HWND window, std::string& output) {
    return CabLibrary().Command(window, LastCommand, output);
}

int32_t TCab32::BuildAndExecute(const std::string& command, HWND window,
                                const std::string& archiveName, const TArchiverOptions& options,
                                const std::string& baseDir, const TFileList& files,
                                bool useResFile, std::string& output) {
    LastCommand = BuildCommandLine(command, archiveName, options, baseDir, files, useResFile);
    return ExecuteCommand(window, output);
}

// No existence test: the library's open decides. The handle goes back to the library whatever
// it is, so the library sees every open paired with a close.
bool ProbeCabArchive(const std::string& fileName) {
    try {
        TLibraryBinding& library = CabLibrary();
        library.Load();
        MZ_HARC handle = library.OpenArchive(0, platform::ExpandFileName(fileName), MZ_M_PROBE);
        library.CloseArchive(handle);
        return handle != 0;
    } catch (...) {
        return false;
    }
}

MIZURU_REGISTER_BACKEND(atCab, TCab32);

namespace {
[[maybe_unused]] const bool cabProbeRegistered =
    RegisterProbe(TProbeOrder::Cab, [](const std::string& fileName) {
        return ProbeCabArchive(fileName) ? atCab : atNone;
    });
}  // namespace

}  // namespace mizuru
