// The CAB back-end: cabinet archives over CAB32.DLL. Deleting and updating members are not
// offered by the library; those operations keep the base class's "not supported" errors.
#pragma once

#include <cstdint>
#include <string>

#include "backends/LibraryBackend.h"

namespace mizuru {

class TCab32 : public TLibraryBackend {
public:
    // Extract and Pack take the response-file flag from the option set's ResFileUsage, not
    // from their caller.
    int32_t Extract(HWND window, const std::string& archiveName, TArchiverOptions& options,
                    const std::string& baseDir, const TFileList& files, bool useResFile,
                    std::string& output) override;
    int32_t Pack(HWND window, const std::string& archiveName, TArchiverOptions& options,
                 const std::string& baseDir, const TFileList& files, bool useResFile,
                 std::string& output) override;
    int32_t MakeSfx(HWND window, const std::string& archiveName, TArchiverOptions& options,
                    const std::string& dir, std::string& output) override;
    int32_t ExtractMem(HWND window, const std::string& archiveName, TArchiverOptions& options,
                       const std::string& memberName, void* buffer, uint32_t bufferSize,
                       uint32_t* writtenSize) override;

protected:
    friend class TArchiver;  // TArchiver::Create constructs the back-ends
    TCab32();

    // The switches of c, n (or an owner window), r, x and ji.
    void AddSwitches(TCmdOpt& cmd, const TArchiverOptions& options) const override;
};

// True when CAB32.DLL can open the file as a cabinet; never raises.
bool ProbeCabArchive(const std::string& fileName);

}  // namespace mizuru
