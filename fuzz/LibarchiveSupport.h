// What the TAR and RAR targets share: a pass over an archive through the libarchive glue of the
// libraries (plugins/libarchive), every member's record made and its data read up to a cap, and
// ExtractMem of the first file member found.
#pragma once

#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "plugins/common/Progress.h"
#include "plugins/libarchive/CurrentMember.h"

// libarchive asks malloc for absurd sizes on some hostile headers (seen: 2^64 - 4 bytes in its
// RAR reader, fuzz/regressions/rar_archive) and copes with the null it gets; AddressSanitizer
// would stop at the request itself. Our own code allocates with new, which still stops there.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace mizuru::fuzzing {

// Reads `path` member by member as the libraries do, stopping once kOutputCap bytes of data are
// read (a few KiB of bzip2 or xz can declare gigabytes). Returns the name of the first file
// member, "" when there is none. libarchive's read errors are ArchiverError, as the libraries
// see them; the caller catches them.
inline std::string readThrough(const std::string &path, libarchive::ReadFormats formats) {
    libarchive::ArchiveReader reader({path}, formats);
    reader.compressionName();
    std::string firstFile;
    std::size_t total = 0;
    while (reader.next()) {
        plugin::MemberInfo info = libarchive::memberInfoOf(reader);
        const libarchive::MemberKind kind = libarchive::kindOf(reader);
        if (kind == libarchive::MemberKind::Symlink || kind == libarchive::MemberKind::HardLink) reader.linkTarget();
        if (kind == libarchive::MemberKind::File && firstFile.empty()) firstFile = reader.name();
        try {
            reader.readData([&](const void *, std::size_t size, uint64_t) {
                total += size;
                if (total > kOutputCap) throw OutputCapReached{};
            });
        } catch (const OutputCapReached &) {
            break;
        }
    }
    return firstFile;
}

// ExtractMem of the member `name` into a 64 KiB buffer through a family's extractToMemory: the
// member is the first file member, so nothing before it is decoded, and the buffer bounds the
// rest. A name the command text cannot quote is skipped.
template <class Family>
void extractFirstToMemory(const std::string &path, const std::string &name) {
    if (name.empty() || name.find('"') != std::string::npos) return;
    static std::vector<uint8_t> buffer(64 * 1024);
    uint32_t written = 0;
    const plugin::ProgressSender noOwner{plugin::OwnerWindows::Owner{}};
    Family::extractToMemory("\"" + path + "\" \"" + name + "\"", noOwner, buffer.data(),
                            static_cast<uint32_t>(buffer.size()), written);
}

}  // namespace mizuru::fuzzing
