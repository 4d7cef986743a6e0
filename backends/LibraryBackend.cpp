/*
 * Does the work shared by the library back-ends by forwarding to a library binding. Listing,
 * checking and window calls go to the binding the object holds. A command is first built as text,
 * with the family's switches supplied through a virtual call, then stored in LastCommand and run
 * on the binding its caller names. Probing needs no back-end object and works on a binding
 * directly.
 */
#include "backends/LibraryBackend.h"

#include "platform/FileNames.h"

namespace mizuru {

void TLibraryBackend::LoadDLL() { library_.Load(); }

void TLibraryBackend::FreeDLL() { library_.Release(); }

MZ_HARC TLibraryBackend::OpenArchive(HWND window, const std::string& archiveName, uint32_t mode) {
    return library_.OpenArchive(window, platform::ExpandFileName(archiveName), mode);
}

int32_t TLibraryBackend::FindFirst(MZ_HARC handle, void* info, const std::string& wildName) {
    return library_.FindFirst(handle, wildName, info);
}

int32_t TLibraryBackend::FindNext(MZ_HARC handle, void* info) {
    return library_.FindNext(handle, info);
}

int32_t TLibraryBackend::CloseArchive(MZ_HARC handle) { return library_.CloseArchive(handle); }

int32_t TLibraryBackend::GetMemberInfo64(MZ_HARC handle, MZ_MEMBERINFO64& info) {
    // A library may lack this entry, so its absence becomes an error code instead of a call.
    if (!library_.HasEntry(TArchiverEntry::GetMemberInfo64)) return MZ_ERROR_NOT_SUPPORT;
    return library_.GetMemberInfo64(handle, info);
}

int32_t TLibraryBackend::CheckArchive(const std::string& archiveName, int32_t mode,
                                      int32_t modeExtra) {
    // The modes are added, not combined as bits, so a flag set in both would carry: 1 and 1 give
    // 2.
    return library_.CheckArchive(archiveName, mode + modeExtra);
}

bool TLibraryBackend::SetOwnerWindow(HWND window, void* callback) {
    // The record stays set even when the library declines the window, so LHA commands built
    // afterwards still carry -n1.
    TArchiver::SetOwnerWindow(window, callback);
    return library_.SetOwnerWindowEx(window, callback) != 0;
}

bool TLibraryBackend::KillOwnerWindow(HWND window) {
    bool accepted = library_.KillOwnerWindowEx(window) != 0;
    TArchiver::KillOwnerWindow(window);
    return accepted;
}

// Returns the text without touching LastCommand, so a caller that wants ExecuteCommand to run it
// must store it there first.
std::string TLibraryBackend::BuildCommandLine(const std::string& command,
                                              const std::string& archiveName,
                                              const TArchiverOptions& options,
                                              const std::string& baseDir, const TFileList& files,
                                              bool useResFile, TBaseDirUse use) const {
    TCmdOpt cmd;
    AddSwitches(cmd, options);
    cmd.Add(options.UserOptions);
    AddArchiveAndBaseDir(cmd, archiveName, BaseDirFor(baseDir, options, files, useResFile, use));
    AddFileList(cmd, options, files, useResFile);
    return command + cmd.CmdLine;
}

// Uses the object's own binding, whichever library LastCommand was built for: after an ARJ Pack it
// would send the LHA text to the ARJ library.
int32_t TLibraryBackend::ExecuteCommand(HWND window, std::string& output) {
    return library_.Command(window, LastCommand, output);
}

void TLibraryBackend::AddArchiveAndBaseDir(TCmdOpt& cmd, const std::string& archiveName,
                                           const std::string& baseDir) const {
    AddArchiveAndDir(cmd, archiveName, baseDir);
}

int32_t TLibraryBackend::BuildAndExecute(TLibraryBinding& library, const std::string& command,
                                         HWND window, const std::string& archiveName,
                                         const TArchiverOptions& options,
                                         const std::string& baseDir, const TFileList& files,
                                         bool useResFile, std::string& output, TBaseDirUse use) {
    LastCommand = BuildCommandLine(command, archiveName, options, baseDir, files, useResFile, use);
    return library.Command(window, LastCommand, output);
}

int32_t TLibraryBackend::BuildAndExtractMem(TLibraryBinding& library, HWND window,
                                            const std::string& archiveName,
                                            const TArchiverOptions& options,
                                            const std::string& memberName, void* buffer,
                                            uint32_t bufferSize, uint32_t* writtenSize) {
    // With an empty command the text starts at the switches.
    LastCommand = BuildCommandLine("", archiveName, options, "", TFileList{memberName}, false,
                                   TBaseDirUse::NotTaken);
    return library.ExtractMem(window, LastCommand, buffer, bufferSize, writtenSize);
}

bool ProbeWithLibrary(TLibraryBinding& library, const std::string& fileName,
                      TProbePrecheck precheck) {
    try {
        // Loading comes first because a precheck may call the library, as the LHA one does.
        library.Load();
        std::string path = platform::ExpandFileName(fileName);
        if (precheck && !precheck(library, path)) return false;
        MZ_HARC handle = library.OpenArchive(0, path, MZ_M_PROBE);
        library.CloseArchive(handle);
        return handle != 0;
    } catch (...) {
        // A throw from the close also lands here, so even a file that opened then counts as not
        // recognised.
        return false;
    }
}

}  // namespace mizuru
