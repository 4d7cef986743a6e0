// The BGA back-end: .gza and .bza archives over BGA32.DLL. Updating and extracting to memory
// are not offered by the library; those operations keep the base class's "not supported"
// errors.
#pragma once

#include <cstdint>
#include <string>

#include "backends/LibraryBackend.h"

namespace mizuru {

class TBGA32 : public TLibraryBackend {
public:
    // Extract and Pack pass their caller's response-file flag on unchanged.
    int32_t Extract(HWND window, const std::string& archiveName, TArchiverOptions& options,
                    const std::string& baseDir, const TFileList& files, bool useResFile,
                    std::string& output) override;
    int32_t Pack(HWND window, const std::string& archiveName, TArchiverOptions& options,
                 const std::string& baseDir, const TFileList& files, bool useResFile,
                 std::string& output) override;
    // Delete and MakeSfx take the flag from ResFileUsage (ruOnRemoveItem), not from their caller.
    int32_t Delete(HWND window, const std::string& archiveName, TArchiverOptions& options,
                   const std::string& baseDir, const TFileList& files, bool useResFile,
                   std::string& output) override;
    int32_t MakeSfx(HWND window, const std::string& archiveName, TArchiverOptions& options,
                    const std::string& dir, std::string& output) override;

protected:
    friend class TArchiver;  // TArchiver::Create constructs the back-ends
    TBGA32();

    // The switches of a, c, n (or an owner window), r, x and jm.
    void AddSwitches(TCmdOpt& cmd, const TArchiverOptions& options) const override;
};

// True when the file exists and BGA32.DLL opens it as an archive; never raises.
bool ProbeBgaArchive(const std::string& fileName);

}  // namespace mizuru
