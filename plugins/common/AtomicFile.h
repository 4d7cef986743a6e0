// Writing an archive so that nothing is lost: a temporary file in the archive's directory,
// renamed over the old archive only when complete, removed on failure or cancel.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "plugins/common/TemporaryFile.h"

namespace mizuru::plugin {

class AtomicFile {
public:
    // Creates the temporary file (TemporaryFile.h) beside `archivePath` (beside its target when
    // the archive is a symbolic link, so the link stays), after removing the stale ones that
    // killed runs left there. A `workDirectory` (LHA's -w) is used instead when it lies on the
    // archive's file system, where the final rename stays atomic; otherwise the archive's
    // directory is used. Throws ArchiverError(MZ_ERROR_TMP_OPEN), also when the work directory
    // does not exist.
    explicit AtomicFile(const std::string &archivePath, const std::string &workDirectory = "");
    // Removes the temporary file unless commit() succeeded.
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // The descriptor of the temporary file (read-write), -1 after closeDescriptor().
    int fd() const noexcept { return temp_->fd(); }
    // The temporary file's path, for messages and for work that opens files by name.
    const std::string &tempPath() const noexcept { return temp_->path(); }
    // The path the archive ends up at.
    const std::string &targetPath() const noexcept { return targetPath_; }

    // Throws ArchiverError(MZ_ERROR_CANNOT_WRITE, also when the storage is full).
    void write(const void *data, std::size_t size);
    // Closes our descriptor, for writers that reopen tempPath() themselves.
    void closeDescriptor();

    // Gives the temporary file the old archive's mode and owner (a new archive: 0666 less the
    // umask), optionally syncs it, and renames it over the archive. Throws
    // ArchiverError(MZ_ERROR_TMP_COPY, or MZ_ERROR_CANNOT_WRITE when the data could not be
    // flushed); the temporary file is removed and the old archive stays whole.
    void commit(bool sync = true);
    // Removes the temporary file now (the destructor does the same).
    void discard() noexcept;

private:
    std::string targetPath_;
    std::optional<TemporaryFile> temp_;
    bool done_ = false;
};

}  // namespace mizuru::plugin
