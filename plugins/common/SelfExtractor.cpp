/*
 * Joins a stub program and the tail of an archive into one executable, and derives the name such a
 * file gets. Both inputs are opened and measured before the output is begun, and those sizes
 * decide how much is copied. The bytes pass through a single AtomicFile, stub first, then archive.
 * The commit has to come before the mode change, because that step works on the output's path.
 */
#include "plugins/common/SelfExtractor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "mizuru/arcapi.h"
#include "platform/Program.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/AtomicFile.h"
#include "plugins/common/FileSystem.h"
#include "plugins/common/UniqueFd.h"

namespace mizuru::plugin {
namespace {

UniqueFd openForReading(const std::string &path, struct stat &info) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd || ::fstat(fd.get(), &info) != 0)
        throw ArchiverError(MZ_ERROR_FILE_OPEN, errnoMessage("cannot open", path, errno));
    return fd;
}

// Reads with pread at an explicit offset, so the descriptor's own position plays no part. A short
// read only advances the offset and the loop asks for the rest; a size of 0 copies nothing.
void copyRange(int from, uint64_t offset, uint64_t size, AtomicFile &to, const std::string &fromPath) {
    std::vector<char> buffer(256 * 1024);
    while (size > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(size, buffer.size()));
        const ssize_t got = ::pread(from, buffer.data(), want, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        // A read of 0 means the input ended before the promised size, for example because it
        // shrank after fstat. Such a read sets no errno, so EIO is reported in its place.
        if (got <= 0)
            throw ArchiverError(MZ_ERROR_CANNOT_READ, errnoMessage("cannot read", fromPath, got == 0 ? EIO : errno));
        to.write(buffer.data(), static_cast<std::size_t>(got));
        offset += static_cast<uint64_t>(got);
        size -= static_cast<uint64_t>(got);
    }
}

// Compares device and inode, which also catches hard links, symbolic links and other spellings of
// the path. An output that does not exist yet counts as different.
bool sameFile(const struct stat &a, const std::string &path) {
    struct stat b {};
    return ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::string selfExtractorPath(const std::string &archive, const std::string &directory) {
    std::string name = lastComponent(archive);
    // Only the last extension goes: "a.tar.gz" becomes "a.tar.EXE".
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    name += ".EXE";
    if (!directory.empty()) return joinPath(directory, name);
    return archive.find('/') == std::string::npos ? name : joinPath(directoryOf(archive), name);
}

void writeSelfExtractor(const std::string &stubName, const std::string &archive, uint64_t archiveStart,
                        const std::string &output) {
    const std::string stubPath = platform::SearchDataFile(stubName);
    if (stubPath.empty())
        throw ArchiverError(MZ_ERROR_NOT_EXIST,
                            "the self-extracting program " + stubName +
                                " was not found (beside the program, in its data directory or on PATH)");
    struct stat archiveInfo {
    }, stubInfo{};
    const UniqueFd archiveFd = openForReading(archive, archiveInfo);
    const UniqueFd stubFd = openForReading(stubPath, stubInfo);
    if (sameFile(archiveInfo, output) || sameFile(stubInfo, output))
        throw ArchiverError(MZ_ERROR_CANNOT_WRITE,
                            "the self-extracting program " + output + " would replace its own input");
    const uint64_t archiveSize = static_cast<uint64_t>(archiveInfo.st_size);
    // Keeps the unsigned subtraction below from wrapping to a huge size. A start equal to the size
    // passes and adds no archive bytes.
    if (archiveStart > archiveSize) throw ArchiverError(MZ_ERROR_UNEXPECTED, "the archive starts beyond its end");

    AtomicFile file(output);
    copyRange(stubFd.get(), 0, static_cast<uint64_t>(stubInfo.st_size), file, stubPath);
    copyRange(archiveFd.get(), archiveStart, archiveSize - archiveStart, file, archive);
    file.commit();
    struct stat made {};
    // Shifting the read bits right by two gives the matching execute bits: 0644 becomes 0755, and
    // 0640 becomes 0750.
    if (::stat(output.c_str(), &made) != 0 ||
        ::chmod(output.c_str(), (made.st_mode & 07777) | ((made.st_mode & 0444) >> 2)) != 0)
        throw ArchiverError(MZ_ERROR_CANNOT_WRITE, errnoMessage("cannot make executable", output, errno));
}

}  // namespace mizuru::plugin
