// The RAR back-end over UNRAR32.DLL: lists, extracts (to disk or to memory) and checks RAR
// archives. It creates nothing: Pack, Delete, Update and MakeSfx keep the base class's
// "not supported" errors.
#pragma once

#include <cstdint>
#include <string>

#include "backends/LibraryBackend.h"

namespace mizuru {

class TRar32 : public TLibraryBackend {
public:
    // "-x" (with paths), or "-e" when x = 0; the response-file flag comes from the option set's
    // ResFileUsage, not from the caller.
    int32_t Extract(HWND window, const std::string& archiveName, TArchiverOptions& options,
                    const std::string& baseDir, const TFileList& files, bool useResFile,
                    std::string& output) override;
    int32_t ExtractMem(HWND window, const std::string& archiveName, TArchiverOptions& options,
                       const std::string& memberName, void* buffer, uint32_t bufferSize,
                       uint32_t* writtenSize) override;

protected:
    friend class TArchiver;  // TArchiver::Create constructs the back-ends
    TRar32();

    // -u unless c >= 1, -y when m > 0, -s when p > 0.
    void AddSwitches(TCmdOpt& cmd, const TArchiverOptions& options) const override;
};

// True when UNRAR32.DLL opens the file as an archive; the handle goes back to the library
// whatever it is. Never raises.
bool ProbeRarArchive(const std::string& fileName);

}  // namespace mizuru
