/*
 * Handles RAR archives by translating the component's options into UNRAR32.DLL switches and
 * leaving the command line and the call to the shared base class. One static binding serves the
 * TRar32 objects and the probe alike, and the registrations at the end make both known to the
 * component.
 */
#include "backends/RAR32.h"

#include "archives/ArchiverMessages.h"
#include "archives/BackendRegistry.h"

namespace mizuru {
namespace {

// Constructed on the first call, so it does not depend on the order in which static objects of
// different files are initialized.
TLibraryBinding& RarLibrary() {
    static TLibraryBinding library("UNRAR32.DLL", "Unrar", messages::RarLibraryMissing);
    return library;
}

}  // namespace

TRar32::TRar32() : TLibraryBackend(RarLibrary()) {}

int32_t TRar32::Extract(HWND window, const std::string& archiveName, TArchiverOptions& options,
                        const std::string& baseDir, const TFileList& files, bool /*useResFile*/,
                        std::string& output) {
    // Only x equal to 0 picks "-e"; a negative value gives "-x" too.
    return BuildAndExecute(RarLibrary(), options.x == 0 ? "-e" : "-x", window, archiveName, options,
                           baseDir, files, options.ResFileUsage.Contains(ruOnUnpack), output);
}

int32_t TRar32::ExtractMem(HWND window, const std::string& archiveName, TArchiverOptions& options,
                           const std::string& memberName, void* buffer, uint32_t bufferSize,
                           uint32_t* writtenSize) {
    return BuildAndExtractMem(RarLibrary(), window, archiveName, options, memberName, buffer,
                              bufferSize, writtenSize);
}

void TRar32::AddSwitches(TCmdOpt& cmd, const TArchiverOptions& options) const {
    // For example, c = 0, m = 1 and p = 0 give "-u" and "-y".
    if (options.c < 1) cmd.Add("-u");  // only newer or missing files
    if (options.m > 0) cmd.Add("-y");  // replace without asking
    if (options.p > 0) cmd.Add("-s");
}

bool ProbeRarArchive(const std::string& fileName) {
    return ProbeWithLibrary(RarLibrary(), fileName);
}

MIZURU_REGISTER_BACKEND(atRar, TRar32);
MIZURU_REGISTER_PROBE(TProbeOrder::Rar, atRar, ProbeRarArchive);

}  // namespace mizuru
