// The ZIP back-end over three libraries, any subset of which may be installed: UNZIP32.DLL
// extracts, lists and checks; ZIP32J.DLL creates, deletes, updates and finishes
// self-extracting files; LMZIP32.DLL can stand in for either. Each entry point is taken from
// the first library of its own search order that has it.
#pragma once

#include <cstdint>
#include <string>

#include "archives/Archiver.h"

namespace mizuru {

class TZip32 : public TArchiver {
public:
    // Loads whichever of the three libraries can be loaded; raises when none can.
    void LoadDLL() override;
    void FreeDLL() override;
    MZ_HARC OpenArchive(HWND window, const std::string& archiveName, uint32_t mode) override;
    int32_t FindFirst(MZ_HARC handle, void* info, const std::string& wildName) override;
    int32_t FindNext(MZ_HARC handle, void* info) override;
    int32_t CloseArchive(MZ_HARC handle) override;
    // From the library that serves the listing, when it has the entry: a handle means
    // something only in the library that gave it.
    int32_t GetMemberInfo64(MZ_HARC handle, MZ_MEMBERINFO64& info) override;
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
    // Joins a self-extractor stub and the archive into <archive>.EXE (in dir when given), then
    // lets ZIP32J.DLL fix the offsets with "-A <output>".
    int32_t MakeSfx(HWND window, const std::string& archiveName, TArchiverOptions& options,
                    const std::string& dir, std::string& output) override;
    int32_t ExtractMem(HWND window, const std::string& archiveName, TArchiverOptions& options,
                       const std::string& memberName, void* buffer, uint32_t bufferSize,
                       uint32_t* writtenSize) override;
    // The library gets mode alone; modeExtra is not passed on.
    int32_t CheckArchive(const std::string& archiveName, int32_t mode, int32_t modeExtra) override;
    bool SetOwnerWindow(HWND window, void* callback) override;
    bool KillOwnerWindow(HWND window) override;
    // Makes sure a library that can create archives (ZIP32J.DLL or LMZIP32.DLL) is loaded.
    void LoadPackDLL() override;

    // The three command dialects: UNZIP32.DLL (Extract, ExtractMem), LMZIP32.DLL (Pack without
    // ZIP32J.DLL) and ZIP32J.DLL (Pack, Delete, Update). Delete and ExtractMem take no base
    // directory (TBaseDirUse::NotTaken).
    std::string BuildUnzipCommandLine(const std::string& command, const std::string& archiveName,
                                      const TArchiverOptions& options, const std::string& baseDir,
                                      const TFileList& files, bool useResFile,
                                      TBaseDirUse use = TBaseDirUse::Taken) const;
    std::string BuildLmzipCommandLine(const std::string& command, const std::string& archiveName,
                                      const TArchiverOptions& options, const std::string& baseDir,
                                      const TFileList& files, bool useResFile) const;
    std::string BuildZipCommandLine(const std::string& command, const std::string& archiveName,
                                    const TArchiverOptions& options, const std::string& baseDir,
                                    const TFileList& files, bool useResFile,
                                    TBaseDirUse use = TBaseDirUse::Taken) const;
    // Run LastCommand through "Zip" or "UnZip" with the output buffer.
    int32_t ExecuteZipCommand(HWND window, std::string& output);
    int32_t ExecuteUnzipCommand(HWND window, std::string& output);

protected:
    friend class TArchiver;  // TArchiver::Create constructs the back-ends
    TZip32() = default;
};

// A file name as UNZIP32.DLL and ZIP32J.DLL read it: their names are wildcard patterns in
// which '[' opens a character class, so a literal '[' is written "[[]". The text is walked by
// characters of the code page, so a trail byte never counts as '['.
std::string MapZipFileName(const std::string& name);

// True when the file exists and one of the ZIP libraries can open it; never raises.
bool ProbeZipArchive(const std::string& fileName);

}  // namespace mizuru
