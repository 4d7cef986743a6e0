// The archive file as libzip reads and writes it when an archive is changed: read with pread,
// written through a buffer into a temporary file beside it (plugin::AtomicFile) that is renamed
// over it when libzip commits. libzip's own file source would name its temporary file from its
// crypto library's random numbers, whose set-up costs more than packing a small file; this one
// also keeps a linked archive's link, and the archive's mode and owner, as the other engines do.
#pragma once

#include <zip.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugins/common/AtomicFile.h"
#include "plugins/common/UniqueFd.h"

namespace mizuru::zip::detail {

class ArchiveSource {
public:
    explicit ArchiveSource(std::string path);
    ~ArchiveSource();
    ArchiveSource(const ArchiveSource &) = delete;
    ArchiveSource &operator=(const ArchiveSource &) = delete;

    // A libzip source over this object (which must outlive it); nullptr with `error` set.
    zip_source_t *newSource(zip_error_t *error);
    // What failed in our own code while libzip wrote (a message with the path), to be thrown
    // after libzip reports the failure; null when libzip's error says it all.
    std::exception_ptr failure() const { return failure_; }

private:
    static zip_int64_t callback(void *self, void *data, zip_uint64_t length, zip_source_cmd_t command);
    zip_int64_t handle(void *data, zip_uint64_t length, zip_source_cmd_t command);
    zip_int64_t fail(int zipError, int systemError);
    zip_int64_t stat(void *data, zip_uint64_t length);
    zip_int64_t read(void *data, zip_uint64_t length);
    zip_int64_t write(const void *data, zip_uint64_t length);
    bool flush();

    std::string path_;
    zip_error_t error_{};
    std::exception_ptr failure_;
    // Reading the archive as it is.
    plugin::UniqueFd input_;
    uint64_t inputSize_ = 0;
    uint64_t readPosition_ = 0;
    // Writing the new one.
    std::optional<plugin::AtomicFile> output_;
    bool replacing_ = false;     // an archive is there: flush the new one to disk before the rename
    uint64_t writePosition_ = 0;
    uint64_t writeEnd_ = 0;      // the size written so far
    std::vector<unsigned char> buffer_;  // bytes at [bufferStart_, bufferStart_ + buffer_.size())
    uint64_t bufferStart_ = 0;
};

}  // namespace mizuru::zip::detail
