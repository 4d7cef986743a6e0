/*
 * Writes a new archive through the engine's stream laid over the atomic writer's temporary file,
 * and puts it in place only on commit().
 */
#include "plugins/unlha32/ArchiveOutput.h"

#include <sys/stat.h>

#include "mizuru/arcapi.h"
#include "plugins/common/ArchiverError.h"

namespace mizuru::unlha32 {

void ArchiveOutput::checkWorkDirectory(const std::string &workDirectory) {
    if (workDirectory.empty()) return;
    std::string dir = workDirectory;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    struct stat work {};
    if (::stat(dir.c_str(), &work) != 0 || !S_ISDIR(work.st_mode))
        throw plugin::ArchiverError(MZ_ERROR_TMP_OPEN, "the work directory does not exist: " + dir);
}

// The comma operator runs the check before atomic_ is built, so a bad work directory throws early;
// out_ comes second because it needs atomic_'s descriptor.
ArchiveOutput::ArchiveOutput(const std::string &archivePath, const std::string &workDirectory)
    : atomic_((checkWorkDirectory(workDirectory), archivePath), workDirectory),
      out_(std::make_unique<lzh::OutputFile>(atomic_.fd(), atomic_.tempPath(), false)) {}

void ArchiveOutput::commit() {
    atomic_.commit(false);  // the engine has synced the data already
}

}  // namespace mizuru::unlha32
