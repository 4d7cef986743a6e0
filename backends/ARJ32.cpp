/*
 * Splits one back-end over two libraries. The constructor binds the inherited loading, listing and
 * checking to the ARJ library, while each command names its library at the call, so the inherited
 * writing commands still reach the LHA one. The command text for either library is built with
 * TLha32's switches, and so depends on the recorded owner window in the same way.
 */
#include "backends/ARJ32.h"

#include "archives/ArchiverMessages.h"
#include "archives/BackendRegistry.h"
#include "platform/FileNames.h"

namespace mizuru {
namespace {

TLibraryBinding& ArjLibrary() {
    static TLibraryBinding library("UNARJ32J.DLL", "Unarj", messages::ArjLibraryMissing);
    return library;
}

}  // namespace

TArj32::TArj32() : TLha32(ArjLibrary()) {}

int32_t TArj32::Extract(HWND window, const std::string& archiveName, TArchiverOptions& options,
                        const std::string& baseDir, const TFileList& files, bool useResFile,
                        std::string& output) {
    return BuildAndExecute(ArjLibrary(), "x", window, archiveName, options, baseDir, files,
                           useResFile, output);
}

// The LHA library creates a missing archive as LZH, whatever its name says; an existing file
// it only changes when it is an LZH archive, and refuses an ARJ one with its own message.
int32_t TArj32::Pack(HWND window, const std::string& archiveName, TArchiverOptions& options,
                     const std::string& baseDir, const TFileList& files, bool useResFile,
                     std::string& output) {
    // A directory under that name also passes, so only a name where nothing stands is refused
    // here.
    if (!platform::FileExists(archiveName) && !platform::DirectoryExists(archiveName))
        throw EArchiver(messages::PackNotSupported);
    return TLha32::Pack(window, archiveName, options, baseDir, files, useResFile, output);
}

int32_t TArj32::ExtractMem(HWND window, const std::string& archiveName, TArchiverOptions& options,
                           const std::string& memberName, void* buffer, uint32_t bufferSize,
                           uint32_t* writtenSize) {
    // Both branches build the same command text and differ only in the library that runs it.
    if (!ArjLibrary().HasEntry(TArchiverEntry::ExtractMem))
        return TLha32::ExtractMem(window, archiveName, options, memberName, buffer, bufferSize,
                                  writtenSize);
    return BuildAndExtractMem(ArjLibrary(), window, archiveName, options, memberName, buffer,
                              bufferSize, writtenSize);
}

// Calls TArchiver's version directly, since TLibraryBackend's would register with the ARJ library
// alone, and the writing commands run on the LHA one.
bool TArj32::SetOwnerWindow(HWND window, void* callback) {
    TArchiver::SetOwnerWindow(window, callback);
    LhaLibrary().SetOwnerWindowEx(window, callback);
    return ArjLibrary().SetOwnerWindowEx(window, callback) != 0;
}

bool TArj32::KillOwnerWindow(HWND window) {
    // The answer is kept here because two more steps must follow before it is returned.
    const bool accepted = ArjLibrary().KillOwnerWindowEx(window) != 0;
    LhaLibrary().KillOwnerWindowEx(window);
    TArchiver::KillOwnerWindow(window);
    return accepted;
}

// Unlike the LHA probe, no archive check comes before the open.
bool ProbeArjArchive(const std::string& fileName) {
    return ProbeWithLibrary(ArjLibrary(), fileName);
}

MIZURU_REGISTER_BACKEND(atArj, TArj32);
MIZURU_REGISTER_PROBE(TProbeOrder::Arj, atArj, ProbeArjArchive);

}  // namespace mizuru
