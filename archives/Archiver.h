// The abstract base of every archiver back-end: sixteen operations in a fixed order, the
// default of each, the owner window and the last command text, and the common command tail.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archives/ArchiverOptions.h"
#include "archives/CmdOpt.h"
#include "archives/FileList.h"
#include "platform/DynamicLibrary.h"

namespace mizuru {

class TArchiver {
public:
    virtual ~TArchiver() = default;

    // Creates a back-end of class T and loads its library (T's LoadDLL). When the library
    // cannot be loaded the creation fails with the back-end's message and no object remains.
    template <class T>
    static std::unique_ptr<T> Create() {
        std::unique_ptr<T> archiver(new T());
        archiver->LoadDLL();
        return archiver;
    }

    // Slots, in order. LoadDLL and FreeDLL act on the library state shared by every object of
    // the class.
    virtual void LoadDLL();
    virtual void FreeDLL();
    virtual MZ_HARC OpenArchive(HWND window, const std::string& archiveName, uint32_t mode);
    virtual int32_t FindFirst(MZ_HARC handle, void* info, const std::string& wildName);
    virtual int32_t FindNext(MZ_HARC handle, void* info);
    virtual int32_t CloseArchive(MZ_HARC handle);
    virtual int32_t Extract(HWND window, const std::string& archiveName, TArchiverOptions& options,
                            const std::string& baseDir, const TFileList& files, bool useResFile,
                            std::string& output) = 0;
    virtual int32_t Pack(HWND window, const std::string& archiveName, TArchiverOptions& options,
                         const std::string& baseDir, const TFileList& files, bool useResFile,
                         std::string& output);
    virtual int32_t Delete(HWND window, const std::string& archiveName, TArchiverOptions& options,
                           const std::string& baseDir, const TFileList& files, bool useResFile,
                           std::string& output);
    virtual int32_t Update(HWND window, const std::string& archiveName, TArchiverOptions& options,
                           const std::string& baseDir, const TFileList& files, bool useResFile,
                           std::string& output);
    virtual int32_t MakeSfx(HWND window, const std::string& archiveName, TArchiverOptions& options,
                            const std::string& dir, std::string& output);
    virtual int32_t ExtractMem(HWND window, const std::string& archiveName,
                               TArchiverOptions& options, const std::string& memberName,
                               void* buffer, uint32_t bufferSize, uint32_t* writtenSize);
    virtual int32_t CheckArchive(const std::string& archiveName, int32_t mode, int32_t modeExtra);
    virtual bool SetOwnerWindow(HWND window, void* callback);
    virtual bool KillOwnerWindow(HWND window);
    virtual void LoadPackDLL();

    // Beyond the slots: the whole record (sizes past 4 GiB, kind, link target) of the member
    // that the last FindFirst/FindNext on `handle` found, from the library's optional entry
    // GetMemberInfo64. The library's result; MZ_ERROR_NOT_SUPPORT when it has no such entry.
    virtual int32_t GetMemberInfo64(MZ_HARC handle, MZ_MEMBERINFO64& info);

    bool HasOwnerWindow() const { return OwnerWindow != 0; }

    // The common tail of every command: the quoted archive name and base directory, and the
    // file list (inline or as a response file) followed by the user file list.
    static void AddArchiveAndDir(TCmdOpt& cmd, const std::string& archiveName,
                                 const std::string& baseDir);
    static void AddFileList(TCmdOpt& cmd, const TArchiverOptions& options, const TFileList& files,
                            bool useResFile);
    // True when AddFileList writes the names into a response file rather than inline.
    static bool UsesResponseFile(const TArchiverOptions& options, bool useResFile);

    // Whether a command's text may name a base directory after the archive (see "Command texts"
    // in include/mizuru/arcapi.h). Delete and ExtractMem name members only: they take none.
    enum class TBaseDirUse { Taken, NotTaken };
    // The base directory that a command's text names: baseDir when one is given. Without one,
    // a command that takes a base directory and lists its names inline gets "./" (the current
    // directory, which is what no base directory means) when its first name ends with '/': the
    // library would read that name as the base directory.
    static std::string BaseDirFor(const std::string& baseDir, const TArchiverOptions& options,
                                  const TFileList& files, bool useResFile, TBaseDirUse use);

    HWND OwnerWindow = 0;
    std::string LastCommand;

protected:
    TArchiver() = default;
};

// The address of an entry point of a loaded library; raises EArchiver naming the library's
// path and the entry when it has none.
void* GetDLLProc(platform::HMODULE module, const char* entryName);

}  // namespace mizuru
