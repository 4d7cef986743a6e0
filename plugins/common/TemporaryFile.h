// The temporary files of the archiver libraries: one name for all of them, so that what a killed
// run leaves behind is recognisable, and the next run that writes into the directory removes it.
//
// A temporary file is named ".mizuru-<pid>-<random>.tmp": hidden, the id of the process that
// made it, ten random letters and digits. Its owner holds an flock on it for as long as it lives.
// A file of that name is stale, and removed, only when everything says its owner is gone: it is
// a regular file of this user with one link, no process of that id runs here, and nobody holds
// its lock (a writer in another pid namespace or on another machine sharing the directory does).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "plugins/common/UniqueFd.h"

namespace mizuru::plugin {

// Whether `name` (a file name without directory) is one of our temporary files' names.
bool isTemporaryName(std::string_view name);

// Removes the stale temporary files in the directory `dirFd` (see above). Best effort: what
// cannot be read or removed stays, and nothing is reported.
void removeStaleTemporaries(int dirFd) noexcept;

class TemporaryFile {
public:
    // Creates a new temporary file (mode 0600, read-write) in the directory `dirFd`, which it
    // keeps a descriptor of; `directory` names that directory in path() and messages. Throws
    // ArchiverError(codeForErrno(error, failureCode)).
    TemporaryFile(int dirFd, const std::string &directory, int32_t failureCode);
    // The same in the directory at the path `directory`.
    TemporaryFile(const std::string &directory, int32_t failureCode);
    // Removes the file unless it was renamed.
    ~TemporaryFile();
    TemporaryFile(TemporaryFile &&) noexcept = default;
    TemporaryFile &operator=(TemporaryFile &&) = delete;
    TemporaryFile(const TemporaryFile &) = delete;

    int fd() const noexcept { return fd_.get(); }
    int directoryFd() const noexcept { return dirFd_.get(); }
    const std::string &name() const noexcept { return name_; }
    const std::string &path() const noexcept { return path_; }

    // Closes the descriptor (the lock stays); returns close's result, errno set on failure.
    int closeDescriptor() noexcept { return fd_.close(); }
    // Renames the file over `toName` relative to `toDirFd` (AT_FDCWD for a path); afterwards
    // it is no longer removed. Returns rename's result, errno set on failure.
    int renameTo(int toDirFd, const std::string &toName) noexcept;
    // Removes the file now.
    void remove() noexcept;

private:
    void create(int dirFd, const std::string &directory, int32_t failureCode);

    UniqueFd dirFd_;
    UniqueFd fd_;
    UniqueFd lock_;  // shares the lock with fd_, and keeps it after closeDescriptor()
    std::string name_;
    std::string path_;
};

// A file without a name in the directory `dirFd` (O_TMPFILE, or a temporary file removed at
// once where the file system has no O_TMPFILE), for scratch data that must not outlive the
// process. Returns -1 with errno set when none can be made.
int openAnonymousFile(int dirFd);

}  // namespace mizuru::plugin
