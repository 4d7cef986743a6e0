/*
 * Works out where an appended archive lies in an executable and which reader gets it. The length
 * of the ELF image serves as the start of the archive; from there up to 64 KiB are read and
 * compared with the known signatures in a fixed order, and the matching reader receives the path
 * and offset. No descriptor or offset is kept between calls, so the file is opened again by each
 * function that needs it. Failures leave as ArchiverError.
 */
#include "sfx/core/Payload.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "mizuru/arcapi.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/ExecutableStub.h"
#include "plugins/common/UniqueFd.h"
#include "sfx/core/Streams.h"

namespace mizuru::sfx {
namespace {

using plugin::ArchiverError;

// Needs a full 512-byte block. The checksum field, bytes 148 to 155, is summed as eight blanks
// because the checksum cannot include itself. A sum of exactly 256 means that all other bytes are
// zero, which is no header.
bool tarChecksumMatches(const unsigned char *block) {
    unsigned stored = 0;
    int i = 148;
    while (i < 156 && (block[i] == ' ' || block[i] == 0)) ++i;
    for (; i < 156 && block[i] >= '0' && block[i] <= '7'; ++i) stored = stored * 8 + (block[i] - '0');
    unsigned sum = 0;
    for (int j = 0; j < 512; ++j) sum += (j >= 148 && j < 156) ? ' ' : block[j];
    return sum == stored && sum != 8 * ' ';
}

bool bgaChecksumMatches(const unsigned char *head, std::size_t size) {
    if (size < 28) return false;
    const std::size_t nameLength = static_cast<std::size_t>(head[24] | head[25] << 8) + (head[26] | head[27] << 8);
    if (28 + nameLength > size) return false;
    uint32_t sum = 0;
    // Bytes count as signed, so 0xFF takes 1 away. The sum leaves out the first four bytes, which
    // hold the stored value, and runs to the end of the names: lengths of 5 and 0 make it cover
    // bytes 4 to 32.
    for (std::size_t i = 4; i < 28 + nameLength; ++i) sum += static_cast<uint32_t>(static_cast<signed char>(head[i]));
    const uint32_t stored = head[0] | head[1] << 8 | head[2] << 16 | static_cast<uint32_t>(head[3]) << 24;
    return sum == stored;
}

}  // namespace

std::string ownProgramPath() {
    std::vector<char> buffer(4096);
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    // readlink writes no terminating zero, so the string is built from the returned length.
    std::string path = n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
    // A program replaced or removed while it runs is still readable through /proc.
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) path = "/proc/self/exe";
    return path;
}

uint64_t payloadOffset(const std::string &path) {
    uint64_t size = 0;
    const plugin::UniqueFd fd = openForReading(path, size);
    const uint64_t offset = plugin::elfImageLength(fd.get(), size);
    if (offset == 0) throw ArchiverError(MZ_ERROR_NOT_ARC_FILE, path + " is not a self-extracting program");
    if (offset == size) throw ArchiverError(MZ_ERROR_NOT_ARC_FILE, "no archive follows the program in " + path);
    return offset;
}

namespace {

std::unique_ptr<Archive> openFamily(const std::string &path, uint64_t offset) {
    uint64_t size = 0;
    unsigned char head[64 * 1024] = {};
    std::size_t got = 0;
    {
        const plugin::UniqueFd fd = openForReading(path, size);
        const ssize_t n = ::pread(fd.get(), head, sizeof head, static_cast<off_t>(offset));
        if (n < 0) throw ArchiverError(MZ_ERROR_CANNOT_READ, "cannot read " + path + ": " + std::strerror(errno));
        got = static_cast<std::size_t>(n);
    }
    const auto starts = [&](const char *magic, std::size_t length, std::size_t at = 0) {
        return got >= at + length && std::memcmp(head + at, magic, length) == 0;
    };
    if (got >= 7 && head[2] == '-' && head[3] == 'l' && head[6] == '-') return openLzh(path, offset);
    if (got == 1 && head[0] == 0) return openLzh(path, offset);  // an LZH archive without members
    // "MSCF" and four zero bytes, compared as numbers: the CAB reader searches a program for a
    // cabinet, and this program should not carry the signature as bytes of its own.
    const auto le32 = [&](std::size_t at) {
        // The top byte is widened first, since shifting it by 24 as an int could reach the sign
        // bit.
        return got >= at + 4 ? head[at] | head[at + 1] << 8 | head[at + 2] << 16 | uint32_t{head[at + 3]} << 24 : 0u;
    };
    if (le32(0) == 0x4643534Du && le32(4) == 0) return openCab(path, offset);
    if (starts("PK\3\4", 4) || starts("PK\5\6", 4)) return openZip(path, offset);
    // The tag alone, four bytes in, could turn up by chance in other data, so the header checksum
    // has to agree as well.
    if ((starts("GZIP", 4, 4) || starts("BZ2\0", 4, 4)) && bgaChecksumMatches(head, got)) return openBga(path, offset);
    if (starts("\x1F\x8B", 2) || starts("\x1F\x9D", 2) || starts("BZh", 3) || (got >= 512 && tarChecksumMatches(head)))
        return openTar(path, offset);
    throw ArchiverError(MZ_ERROR_NOT_ARC_FILE, "the program " + path + " carries no archive of a known kind");
}

}  // namespace

std::unique_ptr<Archive> openPayload(const std::string &path, uint64_t offset) {
    std::unique_ptr<Archive> archive = openFamily(path, offset);
    uint64_t size = 0;
    // Called only for the size; the descriptor it returns is dropped at once.
    openForReading(path, size);
    archive->setStoredBytes(size > offset ? size - offset : 0);
    return archive;
}

}  // namespace mizuru::sfx
