// Where a new archive is written before it replaces the old one: the shared atomic writer's
// temporary file (in the work directory of -w when that lies on the archive's file system, so
// the final rename stays atomic, else beside the archive), with the engine's output stream
// over it. Nothing replaces the archive before commit(); without it the temporary file is
// removed and the old archive stays whole.
#pragma once

#include <memory>
#include <string>

#include "plugins/common/AtomicFile.h"
#include "plugins/lzh/Files.h"

namespace mizuru::unlha32 {

class ArchiveOutput {
public:
    // Throws ArchiverError(MZ_ERROR_TMP_OPEN) when no temporary file can be made, or the work
    // directory does not exist.
    ArchiveOutput(const std::string &archivePath, const std::string &workDirectory);
    ArchiveOutput(const ArchiveOutput &) = delete;
    ArchiveOutput &operator=(const ArchiveOutput &) = delete;

    // Throws ArchiverError(MZ_ERROR_TMP_OPEN) when a work directory is given and is not an
    // existing directory: commands check it before they decide anything.
    static void checkWorkDirectory(const std::string &workDirectory);

    lzh::OutputFile &file() { return *out_; }
    const std::string &tempPath() const { return atomic_.tempPath(); }

    // Renames the finished archive into place. Throws ArchiverError(MZ_ERROR_TMP_COPY).
    void commit();

private:
    plugin::AtomicFile atomic_;
    std::unique_ptr<lzh::OutputFile> out_;
};

}  // namespace mizuru::unlha32
