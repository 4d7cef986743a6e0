// The LHA back-end: LZH archives over UNLHA32.DLL. Also the base of the ARJ back-end, which
// reuses its command builder, its command letters and the operations it does not override.
#pragma once

#include <cstdint>
#include <string>

#include "backends/LibraryBackend.h"

namespace mizuru {

class TLha32 : public TLibraryBackend {
public:
    // The file operations take the response-file flag from the option set's ResFileUsage, not
    // from their caller.
    int32_t Extract(HWND window, const std::string& archiveName, TArchiverOptions& options,
                    const std::string& baseDir, const TFileList& files, bool useResFile,
                    std::string& output) override;
    int32_t Pack(HWND window, const std::string& archiveName, TArchiverOptions& options,
                 const std::string& baseDir, const TFileList& files, bool useResFile,
                 std::string& output) override;
    int32_t Delete(HWND window, const std::string& archiveName, TArchiverOptions& options,
                   const std::string& baseDir, const TFileList& files, bool useResFile,
                   std::string& output) override;
    int32_t Update(HWND window, const std::string& archiveName, TArchiverOptions& options,
                   const std::string& baseDir, const TFileList& files, bool useResFile,
                   std::string& output) override;
    int32_t MakeSfx(HWND window, const std::string& archiveName, TArchiverOptions& options,
                    const std::string& dir, std::string& output) override;
    int32_t ExtractMem(HWND window, const std::string& archiveName, TArchiverOptions& options,
                       const std::string& memberName, void* buffer, uint32_t bufferSize,
                       uint32_t* writtenSize) override;

protected:
    friend class TArchiver;  // TArchiver::Create constructs the back-ends
    TLha32();
    // A family that reads through a library of its own and inherits the LHA commands (ARJ):
    // `library` serves loading, listing, checking and the owner window.
    explicit TLha32(TLibraryBinding& library);

    // "-+", then every switch property of the option set in the table's order, each under its
    // own name. While an owner window is recorded, -n1 replaces the n option.
    void AddSwitches(TCmdOpt& cmd, const TArchiverOptions& options) const override;
};

// UNLHA32.DLL, shared by every TLha32 and by the LHA commands that TArj32 inherits.
TLibraryBinding& LhaLibrary();

// True when UNLHA32.DLL takes the file for an LZH archive that it can open; never raises.
bool ProbeLhaArchive(const std::string& fileName);

}  // namespace mizuru
