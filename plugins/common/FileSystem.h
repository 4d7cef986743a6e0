// Small POSIX file helpers and the path helpers of the archiver libraries.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace mizuru::plugin {

// The process's file-creation mask (read without changing it where the system allows).
mode_t currentUmask();

// Writes all bytes, retrying short writes and EINTR. Throws ArchiverError(MZ_ERROR_CANNOT_WRITE,
// also when the storage is full) naming `pathForMessage`.
void writeAll(int fd, const void *data, std::size_t size, const std::string &pathForMessage);

// The directory part of a path ("." when there is none) and the last component.
std::string directoryOf(const std::string &path);
std::string lastComponent(const std::string &path);
// `name` below `directory`, with one '/' between them (none added when `directory` ends with
// one); `name` alone when `directory` is empty or `name` is absolute.
std::string joinPath(std::string_view directory, std::string_view name);

}  // namespace mizuru::plugin
