// What libtar32.so does behind its entries: c (create, TarCreate.cpp), x (extract), ExtractMem,
// listing, checking, and the archive's type code for TarGetArchiveType.
#pragma once

#include <cstdint>
#include <string>

#include "plugins/common/ArchiverLibrary.h"

namespace mizuru::tar32 {

// The TAR family behind the Tar entries: a command text begins with "c" or "x"; ExtractMem's
// text has no command.
struct TarFamily {
    static constexpr plugin::WildcardOptions memberPatterns{};
    MZ_ARCHIVER_FAMILY_FUNCTIONS
};

// TarGetArchiveType's codes, read from the file's content:
//   0 not a tar archive nor a compressed file (or unreadable)
//   1 tar without compression
//   2 tar under gzip            3 tar under compress (.Z)
//   4 tar under xz, lzma, lzip, zstd or lz4
//   5 a lone file under gzip, compress, xz, lzma, lzip, zstd or lz4 (not a tar)
//   6 tar under bzip2           7 a lone file under bzip2
enum TarTypeCode : int32_t {
    kTarNone = 0,
    kTarPlain = 1,
    kTarGzip = 2,
    kTarCompress = 3,
    kTarOtherCompression = 4,
    kLoneCompressedFile = 5,
    kTarBzip2 = 6,
    kLoneBzip2File = 7,
};
int32_t archiveTypeOf(const std::string &path);

}  // namespace mizuru::tar32
