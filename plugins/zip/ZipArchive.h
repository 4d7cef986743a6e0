// An archive opened through libzip, with its members decoded once: names read as the right
// characters, times from the Unix time field when present. Archives whose offsets do not
// count from the start of the file (a stub in front, not adjusted) are opened through a window
// that starts where the archive really starts.
#pragma once

#include <zip.h>

#include <string>
#include <vector>

#include "plugins/zip/ArchiveSource.h"
#include "plugins/zip/ZipEngine.h"

namespace mizuru::zip::detail {

// The arcapi.h result code for a libzip error code.
int32_t resultCodeOf(int zipError);
// Throws ZipError for the libzip error, naming `what`.
[[noreturn]] void throwZipError(const zip_error_t *error, const std::string &what);

enum class OpenFor { Reading, Writing };

class Archive {
public:
    Archive(const std::string &path, OpenFor purpose);
    ~Archive();
    Archive(const Archive &) = delete;
    Archive &operator=(const Archive &) = delete;

    zip_t *handle() const { return za_; }
    const std::string &path() const { return path_; }
    const std::vector<MemberInfo> &members() const { return members_; }

    // Re-reads the member information after changes (added, renamed or deleted members).
    void reloadMembers();

    // Writes the changes (a temporary file renamed over the archive, see ArchiveSource.h).
    // Throws ZipError; on failure the old archive is left as it was.
    void commit();
    // Drops every change.
    void discard();

private:
    std::string path_;
    std::unique_ptr<ArchiveSource> source_;  // when writing; outlives za_
    zip_t *za_ = nullptr;
    std::vector<MemberInfo> members_;
};

MemberInfo readMemberInfo(zip_t *za, uint64_t index);

}  // namespace mizuru::zip::detail
