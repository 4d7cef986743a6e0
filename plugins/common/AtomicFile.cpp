/*
 * Builds a new archive in a temporary file and swaps it in by rename. The constructor settles the
 * real target and the directory, clears leftovers there and creates the temporary. Callers then
 * fill it through write(), or close the descriptor and work by path, and finish with commit().
 * done_ records that the temporary was renamed or removed, so cleanup happens at most once.
 */
#include "plugins/common/AtomicFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mizuru/arcapi.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/FileSystem.h"

namespace mizuru::plugin {

AtomicFile::AtomicFile(const std::string &archivePath, const std::string &workDirectory) : targetPath_(archivePath) {
    struct stat info {};
    if (::lstat(archivePath.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(archivePath.c_str(), resolved) != nullptr) targetPath_ = resolved;
    }
    // Taken after the link is resolved, so the temporary lies beside the real file and not beside
    // the link.
    std::string directory = directoryOf(targetPath_);
    if (!workDirectory.empty()) {
        struct stat work {
        }, home{};
        if (::stat(workDirectory.c_str(), &work) != 0 || !S_ISDIR(work.st_mode))
            throw ArchiverError(MZ_ERROR_TMP_OPEN, "the work directory does not exist: " + workDirectory);
        // rename() cannot cross file systems, so the work directory is used only when both device
        // numbers agree.
        if (::stat(directory.c_str(), &home) == 0 && home.st_dev == work.st_dev) {
            directory = workDirectory;
            while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
        }
    }
    const UniqueFd dirFd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd)
        throw ArchiverError(MZ_ERROR_TMP_OPEN, errnoMessage("cannot open the archive's directory", directory, errno));
    // Runs before our own temporary exists, in whichever directory was chosen above.
    removeStaleTemporaries(dirFd.get());
    temp_.emplace(dirFd.get(), directory, MZ_ERROR_TMP_OPEN);
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() noexcept {
    // After a successful commit the temporary's name has become the archive, so there is nothing
    // left to remove.
    if (!done_) temp_->remove();
    done_ = true;
}

void AtomicFile::write(const void *data, std::size_t size) {
    if (fd() < 0) throw ArchiverError(MZ_ERROR_UNEXPECTED, "temporary file already closed");
    writeAll(fd(), data, size, tempPath());
}

void AtomicFile::closeDescriptor() {
    // Lets commit() call this again after a writer has already closed the descriptor.
    if (fd() < 0) return;
    if (temp_->closeDescriptor() != 0) throw fileError(MZ_ERROR_CANNOT_WRITE, "cannot write", tempPath(), errno);
}

void AtomicFile::commit(bool sync) {
    if (done_) throw ArchiverError(MZ_ERROR_UNEXPECTED, "temporary file already finished");
    try {
        closeDescriptor();
        // Reopen by name without following a link: the writer may have replaced the file.
        UniqueFd fd(::openat(temp_->directoryFd(), temp_->name().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) throw ArchiverError(MZ_ERROR_TMP_COPY, errnoMessage("cannot reopen", tempPath(), errno));
        struct stat old {};
        // With a umask of 022 a new archive gets 0644.
        mode_t mode = 0666 & ~currentUmask();
        if (::stat(targetPath_.c_str(), &old) == 0) {
            mode = old.st_mode & 07777;
            // Comes before fchmod() because changing the owner can clear the set-user-ID and
            // set-group-ID bits.
            if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
                // Not permitted for a foreign owner: the archive becomes ours, as when created.
            }
        }
        const int modeError = ::fchmod(fd.get(), mode) != 0 ? errno : 0;
        // The data is flushed before the rename, so that a crash cannot leave the archive's name
        // on unwritten contents. Both errors are kept as numbers because closing the descriptor
        // may change errno.
        const int syncError = sync && ::fsync(fd.get()) != 0 ? errno : 0;
        fd.reset();
        if (modeError != 0)
            throw ArchiverError(MZ_ERROR_TMP_COPY, errnoMessage("cannot set mode", tempPath(), modeError));
        if (syncError != 0) throw fileError(MZ_ERROR_TMP_COPY, "cannot flush", tempPath(), syncError);
        if (temp_->renameTo(AT_FDCWD, targetPath_) != 0)
            throw ArchiverError(MZ_ERROR_TMP_COPY,
                                errnoMessage("cannot rename the temporary file to", targetPath_, errno));
        // Set only once the rename has succeeded; a throw from any step before it reaches
        // discard() with the temporary still to be removed.
        done_ = true;
    } catch (...) {
        discard();
        throw;
    }
}

}  // namespace mizuru::plugin
