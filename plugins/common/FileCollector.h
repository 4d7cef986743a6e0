// Listing the files to pack when a library expands the names itself: the platform's file
// walker (the very listing the component uses), with the walker's errors as the libraries'
// error codes.
#pragma once

#include <string>
#include <vector>

#include "platform/FileWalker.h"

namespace mizuru::plugin {

// The walker's rules (r, p, a, jo/job, jx, files to skip such as the archive being written)
// and the base directory that names are looked up in ("" is the current directory).
struct CollectOptions : platform::TListingRules {
    std::string baseDirectory;
};

// The names that platform::WalkFiles lists (each once, relative to the base directory in the
// form found; every file when `patterns` is empty), but for our temporary files (TemporaryFile.h:
// another run's archive in the making, or what a killed one left), sorted by
// platform::CompareNames:
// case-insensitive by the locale, then byte-wise. Throws ArchiverError: MZ_ERROR_NOT_EXIST when
// the base directory cannot be opened, MZ_ERROR_COMMAND_NAME for a malformed date bound.
std::vector<std::string> collectFiles(const std::vector<std::string> &patterns, const CollectOptions &options);

}  // namespace mizuru::plugin
