// The base of the back-ends over one archiver library (every family but ZIP): what they all do
// with their library, written once. A family's class says only what differs: its library
// binding (file name, entry prefix, loading message), its switches, its operations and its
// probe's extra test.
#pragma once

#include <cstdint>
#include <string>

#include "archives/Archiver.h"
#include "backends/LibraryBinding.h"

namespace mizuru {

class TLibraryBackend : public TArchiver {
public:
    // Load and release the binding shared by every object of the class.
    void LoadDLL() override;
    void FreeDLL() override;
    // Listing goes straight to the library; the archive is opened by its full path.
    MZ_HARC OpenArchive(HWND window, const std::string& archiveName, uint32_t mode) override;
    int32_t FindFirst(MZ_HARC handle, void* info, const std::string& wildName) override;
    int32_t FindNext(MZ_HARC handle, void* info) override;
    int32_t CloseArchive(MZ_HARC handle) override;
    int32_t GetMemberInfo64(MZ_HARC handle, MZ_MEMBERINFO64& info) override;
    // The name as given; the library gets the sum of both modes.
    int32_t CheckArchive(const std::string& archiveName, int32_t mode, int32_t modeExtra) override;
    // Records the window, then registers it with the library; true when the library accepted.
    bool SetOwnerWindow(HWND window, void* callback) override;
    // Unregisters the window from the library, then clears the record; true when the library
    // accepted.
    bool KillOwnerWindow(HWND window) override;

    // The command text: the command, the family's switches, the user options, the archive and
    // base directory (BaseDirFor), the file list.
    std::string BuildCommandLine(const std::string& command, const std::string& archiveName,
                                 const TArchiverOptions& options, const std::string& baseDir,
                                 const TFileList& files, bool useResFile,
                                 TBaseDirUse use = TBaseDirUse::Taken) const;
    // Runs LastCommand through the library's command entry with the output buffer; the result
    // is the library's.
    int32_t ExecuteCommand(HWND window, std::string& output);

protected:
    explicit TLibraryBackend(TLibraryBinding& library) : library_(library) {}
    TLibraryBinding& Library() const { return library_; }

    // The family's switches, between the command and the user options.
    virtual void AddSwitches(TCmdOpt& cmd, const TArchiverOptions& options) const = 0;
    // The archive name and the base directory after the user options; AddArchiveAndDir unless
    // the family names them by switches of its own.
    virtual void AddArchiveAndBaseDir(TCmdOpt& cmd, const std::string& archiveName,
                                      const std::string& baseDir) const;

    // The command operations: build the text into LastCommand, then hand it to `library`, with
    // the output buffer (BuildAndExecute) or the caller's buffer (BuildAndExtractMem, which
    // names the member alone, takes no base directory and never uses a response file). The
    // library is named at each call because a class may inherit commands that belong to another
    // library than its own (the ARJ back-end runs the LHA writing commands on the LHA library).
    // A command that takes no base directory (Delete) passes TBaseDirUse::NotTaken.
    int32_t BuildAndExecute(TLibraryBinding& library, const std::string& command, HWND window,
                            const std::string& archiveName, const TArchiverOptions& options,
                            const std::string& baseDir, const TFileList& files, bool useResFile,
                            std::string& output, TBaseDirUse use = TBaseDirUse::Taken);
    int32_t BuildAndExtractMem(TLibraryBinding& library, HWND window,
                               const std::string& archiveName, const TArchiverOptions& options,
                               const std::string& memberName, void* buffer, uint32_t bufferSize,
                               uint32_t* writtenSize);

private:
    TLibraryBinding& library_;
};

// A library's answer to "is this one of your archives": loads the library, expands the name to
// a full path, lets `precheck` refuse the path (when given), then opens it with the probe mode
// and hands the handle back to the library whatever it is. True exactly when the open gave a
// handle; any failure on the way answers false. Never raises.
using TProbePrecheck = bool (*)(TLibraryBinding& library, const std::string& path);
bool ProbeWithLibrary(TLibraryBinding& library, const std::string& fileName,
                      TProbePrecheck precheck = nullptr);

}  // namespace mizuru
