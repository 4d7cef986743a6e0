// Finding the archive a self-extracting program carries: it begins right where the program's
// own ELF image ends, and its first bytes tell its family.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sfx/core/Archive.h"

namespace mizuru::sfx {

// The running program's own file.
std::string ownProgramPath();

// Where the archive behind the program in `path` begins. Throws plugin::ArchiverError when the
// file is not an ELF program followed by something.
uint64_t payloadOffset(const std::string &path);

// Opens the archive at `offset` in `path` with the reader of its family (LZH, ZIP, CAB, tar
// plain or compressed with gzip or bzip2, BGA). Throws plugin::ArchiverError
// (MZ_ERROR_NOT_ARC_FILE) when no family knows its first bytes, or the reader's error.
std::unique_ptr<Archive> openPayload(const std::string &path, uint64_t offset);

}  // namespace mizuru::sfx
