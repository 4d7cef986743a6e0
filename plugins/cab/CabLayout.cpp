/*
 * Decodes the little-endian records at the front of a cabinet into a CabLayout and, on request,
 * follows each folder's chain of data blocks to sum their sizes. The folder table comes after
 * optional parts of varying length, so readLayout passes them in file order with one running
 * offset. Reader checks each access against the file's size, while readLayout checks offsets
 * against the size the cabinet declares. Problems leave as ArchiverError, so a returned layout has
 * passed the checks asked for. The block checksum stands apart and touches no file.
 */
#include "plugins/cab/CabLayout.h"

#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <string>

#include "plugins/cab/CabTypes.h"

namespace mizuru::cab {
namespace {

uint16_t le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened before its shift: as an int, a top byte of 0x80 or more would run into the
// sign bit at << 24.
uint32_t le32(const unsigned char *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

class Reader {
public:
    Reader(int fd, uint64_t fileSize) : fd_(fd), fileSize_(fileSize) {}

    // Reads exactly `length` bytes at `offset`; Truncated when the file ends first.
    void read(uint64_t offset, void *buffer, std::size_t length, const char *what) const {
        // Comparing with the bytes left, instead of adding offset and length, cannot wrap around;
        // the first test keeps the subtraction from going below zero.
        if (offset > fileSize_ || length > fileSize_ - offset)
            throw ArchiverError(MZ_ERROR_EOF, std::string("cabinet ends inside its ") + what);
        auto *out = static_cast<char *>(buffer);
        while (length > 0) {
            const ssize_t got = ::pread(fd_, out, length, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0)
                throw ArchiverError(MZ_ERROR_CANNOT_READ, std::string("cannot read cabinet: ") + std::strerror(errno));
            // The file may have shrunk since its size was taken; without this test the loop would
            // not end.
            if (got == 0) throw ArchiverError(MZ_ERROR_EOF, std::string("cabinet ends inside its ") + what);
            out += got;
            offset += static_cast<uint64_t>(got);
            length -= static_cast<std::size_t>(got);
        }
    }

    // Skips a NUL-terminated string of at most 256 bytes at `offset`; returns the offset after it.
    uint64_t skipString(uint64_t offset) const {
        unsigned char buffer[257];
        // Near the file's end the window shrinks, so a short string there is still found. Exactly
        // at the end the length is 0, memchr finds no NUL and the header counts as broken.
        const uint64_t available = fileSize_ > offset ? fileSize_ - offset : 0;
        const std::size_t length = available < sizeof buffer ? static_cast<std::size_t>(available) : sizeof buffer;
        read(offset, buffer, length, "header");
        const void *nul = std::memchr(buffer, 0, length);
        if (!nul) throw ArchiverError(MZ_ERROR_HEADER_BROKEN, "cabinet header has an unterminated set name");
        return offset + static_cast<uint64_t>(static_cast<const unsigned char *>(nul) - buffer) + 1;
    }

private:
    int fd_;
    uint64_t fileSize_;
};

[[noreturn]] void broken(const std::string &what) {
    throw ArchiverError(MZ_ERROR_HEADER_BROKEN, "cabinet header is broken: " + what);
}

// XORs the seed with every whole little-endian 32-bit word of the bytes, then with the one to
// three bytes left over, taken first byte highest.
uint32_t fold(const unsigned char *data, std::size_t size, uint32_t seed) noexcept {
    uint64_t wide = 0;
    std::size_t at = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Two words at a time; their halves are folded together below.
        for (; at + 8 <= size; at += 8) {
            uint64_t word;
            std::memcpy(&word, data + at, 8);
            wide ^= word;
        }
    }
    // XOR does not depend on order, so the low half (words 1, 3, ...) and the high half (words 2,
    // 4, ...) can join here. On a big-endian host wide is still 0 and the next loop takes the
    // whole words.
    uint32_t sum = seed ^ static_cast<uint32_t>(wide) ^ static_cast<uint32_t>(wide >> 32);
    for (; at + 4 <= size; at += 4) sum ^= le32(data + at);
    uint32_t rest = 0;
    // Left-over bytes 01 02 03 give 0x010203, not the little-endian 0x030201.
    for (; at < size; ++at) rest = rest << 8 | data[at];
    return sum ^ rest;
}

}  // namespace

uint32_t dataBlockChecksum(const unsigned char *data, uint16_t packed, uint16_t unpacked) noexcept {
    const unsigned char sizes[4] = {static_cast<unsigned char>(packed), static_cast<unsigned char>(packed >> 8),
                                    static_cast<unsigned char>(unpacked), static_cast<unsigned char>(unpacked >> 8)};
    // The data's sum seeds the fold of the sizes, so the four size bytes form a word of their own
    // even when packed is not a multiple of 4.
    return fold(sizes, sizeof sizes, fold(data, packed, 0));
}

CabLayout readLayout(int fd, uint64_t base, uint64_t fileSize, bool walkBlocks) {
    const Reader in(fd, fileSize);
    unsigned char header[36];
    if (base > fileSize || fileSize - base < 4) throw ArchiverError(MZ_ERROR_NOT_ARC_FILE, "not a cabinet (too short)");
    // With 4 to 35 bytes present, the signature decides between a foreign file and a cabinet cut
    // short.
    if (fileSize - base < sizeof header) {
        in.read(base, header, 4, "header");
        if (std::memcmp(header, "MSCF", 4) != 0) throw ArchiverError(MZ_ERROR_NOT_ARC_FILE, "not a cabinet");
        throw ArchiverError(MZ_ERROR_EOF, "cabinet ends inside its header");
    }
    in.read(base, header, sizeof header, "header");
    if (std::memcmp(header, "MSCF", 4) != 0 || le32(header + 4) != 0)
        throw ArchiverError(MZ_ERROR_NOT_ARC_FILE, "not a cabinet");

    CabLayout layout;
    layout.base = base;
    layout.cabinetSize = le32(header + 8);
    layout.filesOffset = le32(header + 16);
    layout.folderCount = le16(header + 26);
    layout.fileCount = le16(header + 28);
    layout.flags = le16(header + 30);
    // Only the major number, at byte 25, is tested; the minor one serves the message.
    if (header[25] != 1) broken("version " + std::to_string(header[25]) + "." + std::to_string(header[24]));
    if (layout.cabinetSize < sizeof header) broken("cabinet size smaller than its header");
    if (layout.folderCount == 0 && layout.fileCount != 0) broken("files without a folder");
    if (layout.filesOffset < sizeof header || layout.filesOffset >= layout.cabinetSize)
        broken("file table outside the cabinet");

    uint64_t offset = base + sizeof header;
    uint8_t folderReserve = 0;
    // Without this flag both reserves stay 0. With a header reserve of 20, the offset moves from
    // base + 36 to base + 60.
    if (layout.flags & 0x0004) {
        unsigned char reserve[4];
        in.read(offset, reserve, sizeof reserve, "header");
        const uint16_t headerReserve = le16(reserve);
        if (headerReserve > 60000) broken("header reserve larger than 60000 bytes");
        folderReserve = reserve[2];
        layout.dataReserve = reserve[3];
        offset += sizeof reserve + headerReserve;
    }
    // Each of the two flags brings a pair of strings, and the pair of 0x0001 lies first; skipping
    // them out of order would misplace the folder table.
    if (layout.flags & 0x0001) offset = in.skipString(in.skipString(offset));
    if (layout.flags & 0x0002) offset = in.skipString(in.skipString(offset));

    const uint64_t cabinetEnd = base + layout.cabinetSize;
    layout.folders.reserve(layout.folderCount);
    for (uint16_t i = 0; i < layout.folderCount; ++i) {
        unsigned char entry[8];
        in.read(offset, entry, sizeof entry, "folder table");
        offset += sizeof entry + folderReserve;
        FolderLayout folder;
        folder.dataOffset = le32(entry);
        folder.blockCount = le16(entry + 4);
        folder.typeCompress = le16(entry + 6);
        // A folder without blocks may carry any offset, since nothing is read from it.
        if (folder.dataOffset >= layout.cabinetSize && folder.blockCount != 0)
            broken("folder data outside the cabinet");
        layout.folders.push_back(folder);
    }
    // The byte sums are still 0 here and blocksWalked is false. Cabinet's readFraming falls back
    // to this form when the walk throws.
    if (!walkBlocks) return layout;

    // Every block takes at least 8 bytes: folders claiming more blocks than fit (or sharing
    // them) would make the walk far longer than the file warrants.
    uint64_t claimedBlocks = 0;
    for (const FolderLayout &folder : layout.folders) claimedBlocks += folder.blockCount;
    if (claimedBlocks > layout.cabinetSize / 8) broken("more data blocks than fit in the cabinet");
    // Tested before the walk, so a truncated cabinet is reported with its byte counts and not as a
    // bad block.
    if (cabinetEnd > fileSize)
        throw ArchiverError(MZ_ERROR_EOF, "cabinet is truncated: " + std::to_string(fileSize - base) + " of " +
                                              std::to_string(layout.cabinetSize) + " bytes present");
    for (FolderLayout &folder : layout.folders) {
        uint64_t block = base + folder.dataOffset;
        for (uint32_t n = 0; n < folder.blockCount; ++n) {
            unsigned char entry[8];
            // The entry and its reserve must fit before the entry is read; the packed length is
            // known only afterwards and is checked below.
            if (block + sizeof entry + layout.dataReserve > cabinetEnd) broken("data block outside the cabinet");
            in.read(block, entry, sizeof entry, "data");
            // The entry's first four bytes are passed over: the walk checks the framing, not the
            // content.
            const uint16_t packed = le16(entry + 4);
            const uint16_t unpacked = le16(entry + 6);
            if (unpacked > kBlockSize) broken("data block of more than 32 KiB");
            // With no reserve, a block at 100 with 500 packed bytes leads to 608. Ending exactly
            // at cabinetEnd is allowed.
            block += sizeof entry + layout.dataReserve + packed;
            if (block > cabinetEnd) broken("data block outside the cabinet");
            folder.packedBytes += packed;
            folder.unpackedBytes += unpacked;
        }
    }
    layout.blocksWalked = true;
    return layout;
}

}  // namespace mizuru::cab
