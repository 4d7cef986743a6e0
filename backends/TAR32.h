// The TAR family's back-ends over tar32.dll: TTar32 for plain tar, TTgz32 for the gzip and
// compress family (.tgz, .taz, .gz, .z), TBZ232 for bzip2. The two subclasses add nothing; the
// shared code asks for the object's class only where the compression switch is chosen and where
// a bzip2 archive is refused a self-extracting form.
#pragma once

#include <cstdint>
#include <string>

#include "backends/LibraryBackend.h"

namespace mizuru {

class TTar32 : public TLibraryBackend {
public:
    // Extract ("x") and Pack ("c") take the response-file flag from the option set's
    // ResFileUsage, not from their caller, and bring the window to the front afterwards.
    int32_t Extract(HWND window, const std::string& archiveName, TArchiverOptions& options,
                    const std::string& baseDir, const TFileList& files, bool useResFile,
                    std::string& output) override;
    int32_t Pack(HWND window, const std::string& archiveName, TArchiverOptions& options,
                 const std::string& baseDir, const TFileList& files, bool useResFile,
                 std::string& output) override;
    // Joins the stub "kmtarsef.exe" and the archive into <archive>.EXE (in dir when given); no
    // library call, LastCommand unchanged.
    int32_t MakeSfx(HWND window, const std::string& archiveName, TArchiverOptions& options,
                    const std::string& dir, std::string& output) override;
    int32_t ExtractMem(HWND window, const std::string& archiveName, TArchiverOptions& options,
                       const std::string& memberName, void* buffer, uint32_t bufferSize,
                       uint32_t* writtenSize) override;

protected:
    friend class TArchiver;  // TArchiver::Create constructs the back-ends
    TTar32();

    // -AH or -I, --display-dialog=0 (without an owner window), -g, --check-all-path=,
    // --use-directory=, then -z (TTgz32) or -B (TBZ232); named values are written bare, a
    // blank, then the quoted value.
    void AddSwitches(TCmdOpt& cmd, const TArchiverOptions& options) const override;
    // The archive by -f and the base directory by -o, each only when given.
    void AddArchiveAndBaseDir(TCmdOpt& cmd, const std::string& archiveName,
                              const std::string& baseDir) const override;

private:
    // Runs LastCommand through "Tar"; afterwards a non-zero window comes to the front.
    int32_t Execute(const std::string& command, HWND window, const std::string& archiveName,
                    const TArchiverOptions& options, const std::string& baseDir,
                    const TFileList& files, bool useResFile, std::string& output);
};

class TTgz32 : public TTar32 {
protected:
    friend class TArchiver;
    TTgz32() = default;
};

class TBZ232 : public TTar32 {
protected:
    friend class TArchiver;
    TBZ232() = default;
};

// tar32.dll's type code for the file, as the component's type: 1 atTar, 2 to 5 atTgz, 6 and 7
// atBZ2, anything else (and any failure, a missing library included) atNone. Never raises.
TArchiverType ProbeTarArchive(const std::string& fileName);

}  // namespace mizuru
