// A new version of a file, written to a temporary file in the same directory and renamed over
// the old one only when complete. Until Commit() the old file is untouched; destroying an
// uncommitted replacement removes the temporary file.
#pragma once

#include <string>

namespace mizuru::zip::detail {

class ReplacementFile {
public:
    explicit ReplacementFile(const std::string &target);  // throws ZipError (MZ_ERROR_TMP_OPEN)
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile &) = delete;
    ReplacementFile &operator=(const ReplacementFile &) = delete;

    int fd() const { return fd_; }
    const std::string &tempPath() const { return tempPath_; }

    // Writes all of data at the current position; throws ZipError (MZ_ERROR_CANNOT_WRITE).
    void Write(const void *data, size_t size);
    // Copies `length` bytes of the file `sourceFd` from `offset` to the current position.
    void CopyFrom(int sourceFd, uint64_t offset, uint64_t length);
    // Flushes, gives the temporary file the old file's permissions and renames it into place.
    void Commit();

private:
    std::string target_;
    std::string tempPath_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace mizuru::zip::detail
