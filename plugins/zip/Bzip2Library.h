// libbz2 for the ZIP engine, loaded when the first bzip2 member is read. Few ZIP archives hold
// one, and a library the engine linked would be mapped and relocated at the start of every
// command that loads a ZIP library, for nothing in nearly all of them.
#pragma once

#include <bzlib.h>

#include <string>

namespace mizuru::zip::detail {

struct Bzip2Library {
    decltype(&BZ2_bzDecompressInit) decompressInit;
    decltype(&BZ2_bzDecompress) decompress;
    decltype(&BZ2_bzDecompressEnd) decompressEnd;
};

// The library's decoding entries, loaded once for the process (and kept). When it cannot be
// loaded, throws ZipError (MZ_ERROR_NOT_SUPPORT) saying why `member` cannot be extracted.
const Bzip2Library &bzip2Library(const std::string &member);

}  // namespace mizuru::zip::detail
