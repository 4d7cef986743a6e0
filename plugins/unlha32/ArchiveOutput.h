// Where a new archive is written before it replaces the old one: a temporary file in the
// work directory of -w when that directory is on the archive's file system (so the final
// rename stays atomic), else beside the archive. Nothing replaces the archive before commit();
// without it the temporary file is removed and the old archive stays whole.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "plugins/common/AtomicFile.h"
#include "plugins/lzh/Files.h"

namespace mizuru::unlha32 {

class ArchiveOutput {
public:
    // Throws ArchiverError(MZ_ERROR_TMP_OPEN) when no temporary file can be made, or the work
    // directory does not exist.
    ArchiveOutput(const std::string &archivePath, const std::string &workDirectory);
    ~ArchiveOutput();
    ArchiveOutput(const ArchiveOutput &) = delete;
    ArchiveOutput &operator=(const ArchiveOutput &) = delete;

    // Throws ArchiverError(MZ_ERROR_TMP_OPEN) when a work directory is given and is not an
    // existing directory: commands check it before they decide anything.
    static void checkWorkDirectory(const std::string &workDirectory);

    lzh::OutputFile &file() { return *out_; }
    const std::string &tempPath() const { return tempPath_; }
    // True when the temporary file lies in the work directory.
    bool inWorkDirectory() const { return !atomic_.has_value(); }

    // Renames the finished archive into place. Throws ArchiverError(MZ_ERROR_TMP_COPY).
    void commit();

private:
    std::optional<plugin::AtomicFile> atomic_;
    std::string archivePath_;
    std::string tempPath_;
    int fd_ = -1;  // of the work-directory temporary file
    bool done_ = false;
    std::unique_ptr<lzh::OutputFile> out_;
};

}  // namespace mizuru::unlha32
