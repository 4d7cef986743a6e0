// What the fuzz targets share: the input as a file the engines can open by path, and a sink that
// stops a member once it has produced more than a fuzz run should spend time on.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace mizuru::fuzzing {

// The engines read archives from files. One memory-backed file per process holds the current
// input; /proc/self/fd/N opens it anew (own offset, a regular file to fstat) without touching a
// disk.
class MemoryFile {
public:
    MemoryFile() {
        fd_ = ::memfd_create("fuzz-input", MFD_CLOEXEC);
        if (fd_ < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;

    // Replaces the content with `size` bytes and returns the path to open.
    const std::string &hold(const uint8_t *data, std::size_t size) {
        if (::ftruncate(fd_, 0) != 0) fail("ftruncate");
        std::size_t done = 0;
        while (done < size) {
            ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) fail("pwrite");
            done += static_cast<std::size_t>(n);
        }
        return path_;
    }
    int fd() const noexcept { return fd_; }

private:
    [[noreturn]] static void fail(const char *what) {
        std::perror(what);
        std::abort();
    }
    int fd_ = -1;
    std::string path_;
};

// Thrown by CappedSink; the targets catch it where they catch the engine's own errors.
struct OutputCapReached {};

// A member may rightly declare gigabytes; decoding them proves nothing more than the first few
// MiB do and would make every such input a timeout. Stops a member after `cap` bytes.
constexpr std::size_t kOutputCap = 4u << 20;

template <class Sink>
class CappedSink : public Sink {
public:
    explicit CappedSink(std::size_t cap = kOutputCap) : left_(cap) {}
    void write(const uint8_t *data, std::size_t size) override {
        if (size > left_) throw OutputCapReached{};
        left_ -= size;
        // Touch the bytes so that the sanitizers see every one the decoder claims to have made.
        for (std::size_t i = 0; i < size; ++i) checksum_ += data[i];
    }
    unsigned checksum() const noexcept { return checksum_; }

private:
    std::size_t left_;
    unsigned checksum_ = 0;
};

}  // namespace mizuru::fuzzing
