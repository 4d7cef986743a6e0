// The LHA back-end: LZH archives over UNLHA32.DLL. Also the base of the ARJ back-end, which
// reuses its command builder, its command letters and the operations it does not override.
#pragma once

#include <cstdint>
#include <string>

#include "archives/Archiver.h"

namespace mizuru {

class TLha32 : public TArchiver {
public:
    void LoadDLL() override;
    void FreeDLL() override;
    MZ_HARC OpenArchive(HWND window, const std::string& archiveName, uint32_t mode) override;
    int32_t FindFirst(MZ_HARC handle, void* info, const std::string& wildName) override;
    int32_t FindNext(MZ_HARC handle, void* info) override;
    int32_t CloseArchive(MZ_HARC handle) override;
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
    int32_t CheckArchive(const std::string& archiveName, int32_t mode, int32_t modeExtra) override;
    bool SetOwnerWindow(HWND window, void* callback) override;
    bool KillOwnerWindow(HWND window) override;

    // The command text: the command letter, then the switches of every given option in the
    // library's order, the user options, the archive, the base directory and the file list.
    // While an owner window is recorded, -n1 replaces the n option.
    std::string BuildCommandLine(const std::string& command, const std::string& archiveName,
                                 const TArchiverOptions& options, const std::string& baseDir,
                                 const TFileList& files, bool useResFile) const;
    // Runs LastCommand through "Unlha" with the output buffer; the result is the library's.
    int32_t ExecuteCommand(HWND window, std::string& output);

protected:
    friend class TArchiver;  // TArchiver::Create constructs the back-ends
    TLha32() = default;

private:
    int32_t BuildAndExecute(const std::string& command, HWND window, const std::string& archiveName,
                            const TArchiverOptions& options, const std::string& baseDir,
                            const TFileList& files, bool useResFile, std::string& output);
};

// True when UNLHA32.DLL takes the file for an LZH archive that it can open; never raises.
bool ProbeLhaArchive(const std::string& fileName);

}  // namespace mizuru
