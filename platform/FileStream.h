// File streams over POSIX descriptors, raising the platform's file-stream errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mizuru::platform {

// CreateNoLink is Create for a path in a place others may write to (a response file): it
// never writes through a link. A symbolic link at the path, a file with other names (hard
// links), something other than a regular file or a file of another user is refused with
// EFCreateError rather than truncated.
enum class FileMode { Create, CreateNoLink, OpenRead, OpenWrite, OpenReadWrite };

class TFileStream {
public:
    // Create and CreateNoLink replace an existing file (truncating it) and raise EFCreateError
    // on failure; the Open modes raise EFOpenError.
    TFileStream(const std::string& path, FileMode mode);
    ~TFileStream();
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    // Reads up to count bytes; returns how many were read (0 at the end). EReadError on failure.
    std::size_t Read(void* buffer, std::size_t count);
    // Writes all count bytes or raises EWriteError.
    void Write(const void* buffer, std::size_t count);
    // Copies count bytes from source (all of the rest when count is 0), as a stream copy does.
    uint64_t CopyFrom(TFileStream& source, uint64_t count = 0);
    int64_t Size() const;
    int64_t Seek(int64_t offset, int whence);
    const std::string& FileName() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace mizuru::platform
