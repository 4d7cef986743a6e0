// The ARJ back-end: ARJ archives read through UNARJ32J.DLL. It is the LHA back-end with the
// reading side bound to the ARJ library: extracting, listing, checking and the owner window go
// to UNARJ32J.DLL; the writing commands (Pack, Delete, Update, MakeSfx) stay TLha32's and run
// on UNLHA32.DLL, which cannot read an ARJ archive and so refuses them on one.
#pragma once

#include <cstdint>
#include <string>

#include "backends/LHA32.h"

namespace mizuru {

class TArj32 : public TLha32 {
public:
    // The LHA command text with the letter "x", the response-file flag as the caller passed it.
    int32_t Extract(HWND window, const std::string& archiveName, TArchiverOptions& options,
                    const std::string& baseDir, const TFileList& files, bool useResFile,
                    std::string& output) override;
    // TLha32's packing, refused before the LHA library is asked when no archive exists yet:
    // that would make an LZH archive under a name the caller chose ARJ for.
    int32_t Pack(HWND window, const std::string& archiveName, TArchiverOptions& options,
                 const std::string& baseDir, const TFileList& files, bool useResFile,
                 std::string& output) override;
    // UNARJ32J.DLL's memory extraction when the library has one, else TLha32's (UNLHA32.DLL).
    int32_t ExtractMem(HWND window, const std::string& archiveName, TArchiverOptions& options,
                       const std::string& memberName, void* buffer, uint32_t bufferSize,
                       uint32_t* writtenSize) override;
    // Records the window and registers it with UNLHA32.DLL, then with UNARJ32J.DLL; the answer
    // is UNARJ32J.DLL's. A failure of the first library stops before the second.
    bool SetOwnerWindow(HWND window, void* callback) override;
    // Unregisters the window from UNARJ32J.DLL, then from UNLHA32.DLL, then clears the record;
    // the answer is UNARJ32J.DLL's.
    bool KillOwnerWindow(HWND window) override;

protected:
    friend class TArchiver;  // TArchiver::Create constructs the back-ends
    TArj32();
};

// True when UNARJ32J.DLL can open the file as an ARJ archive (no check before the open); never
// raises.
bool ProbeArjArchive(const std::string& fileName);

}  // namespace mizuru
