#include "plugins/unlha32/ArchiveOutput.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mizuru/arcapi.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/FileSystem.h"

namespace mizuru::unlha32 {

using plugin::ArchiverError;
using plugin::errnoMessage;

namespace {

std::string withoutTrailingSlash(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

}  // namespace

void ArchiveOutput::checkWorkDirectory(const std::string &workDirectory) {
    if (workDirectory.empty()) return;
    const std::string dir = withoutTrailingSlash(workDirectory);
    struct stat work {};
    if (::stat(dir.c_str(), &work) != 0 || !S_ISDIR(work.st_mode))
        throw ArchiverError(MZ_ERROR_TMP_OPEN, "the work directory does not exist: " + dir);
}

ArchiveOutput::ArchiveOutput(const std::string &archivePath, const std::string &workDirectory)
    : archivePath_(archivePath) {
    checkWorkDirectory(workDirectory);
    const std::string workDir = withoutTrailingSlash(workDirectory);
    bool useWorkDirectory = false;
    if (!workDir.empty()) {
        struct stat work {}, home {};
        useWorkDirectory = ::stat(workDir.c_str(), &work) == 0 &&
                           ::stat(plugin::directoryOf(archivePath).c_str(), &home) == 0 &&
                           home.st_dev == work.st_dev;
    }
    if (!useWorkDirectory) {
        atomic_.emplace(archivePath);
        tempPath_ = atomic_->tempPath();
        out_ = std::make_unique<lzh::OutputFile>(atomic_->fd(), tempPath_, false);
        return;
    }
    int dirFd = ::open(workDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string name;
    fd_ = dirFd < 0 ? -1 : plugin::createUniqueFile(dirFd, ".mizuru-lzh-", name);
    int error = errno;
    if (dirFd >= 0) ::close(dirFd);
    if (fd_ < 0)
        throw ArchiverError(MZ_ERROR_TMP_OPEN,
                            errnoMessage("cannot create a temporary file in", workDir, error));
    tempPath_ = workDir + "/" + name;
    out_ = std::make_unique<lzh::OutputFile>(fd_, tempPath_, false);
}

ArchiveOutput::~ArchiveOutput() {
    out_.reset();
    if (fd_ >= 0) {
        ::close(fd_);
        if (!done_) ::unlink(tempPath_.c_str());
    }
}

void ArchiveOutput::commit() {
    if (atomic_) {
        atomic_->commit(false);  // the engine has synced the data already
        done_ = true;
        return;
    }
    struct stat old {};
    mode_t mode = 0666 & ~plugin::currentUmask();
    if (::stat(archivePath_.c_str(), &old) == 0) mode = old.st_mode & 07777;
    if (::fchmod(fd_, mode) != 0 || ::rename(tempPath_.c_str(), archivePath_.c_str()) != 0)
        throw ArchiverError(MZ_ERROR_TMP_COPY,
                            errnoMessage("cannot move the new archive to", archivePath_, errno));
    done_ = true;
}

}  // namespace mizuru::unlha32
