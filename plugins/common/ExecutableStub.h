// A self-extracting archive is a program followed by the archive. Windows self-extractors are
// "MZ" programs, which readers search for the archive; ours (sfx/) are ELF programs, whose
// headers say exactly where the program ends, so the archive is found there without a search
// (a search could stop inside the program, which carries these formats' signatures itself).
//
// Header-only, so that the engines that stand on their own (plugins/lzh) can use it too.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mizuru::plugin {

enum class ProgramKind { None, Dos, Elf };

// What kind of program the first bytes of a file begin, if any.
inline ProgramKind programKindOf(const void *head, std::size_t size) {
    const auto *b = static_cast<const unsigned char *>(head);
    if (size >= 4 && b[0] == 0x7F && b[1] == 'E' && b[2] == 'L' && b[3] == 'F') return ProgramKind::Elf;
    if (size >= 2 && b[0] == 'M' && b[1] == 'Z') return ProgramKind::Dos;
    return ProgramKind::None;
}

namespace detail {

// Reads little- or big-endian integers of an ELF file's own byte order.
struct ElfFields {
    bool bigEndian = false;
    uint64_t get(const unsigned char *p, int bytes) const {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            const int at = bigEndian ? i : bytes - 1 - i;
            v = (v << 8) | p[at];
        }
        return v;
    }
};

}  // namespace detail

// The length of the ELF program at the start of a file: the end of the furthest of its header
// tables, segments and sections. 0 when the file is not ELF or its headers do not add up (a table
// or section beyond the end of the file). `readAt(offset, buffer, size)` reads exactly `size`
// bytes or returns false.
template <class ReadAt>
uint64_t elfImageLength(ReadAt &&readAt, uint64_t fileSize) {
    unsigned char header[64] = {};
    if (fileSize < 52 || !readAt(0, header, 52)) return 0;
    if (programKindOf(header, 4) != ProgramKind::Elf) return 0;
    const bool wide = header[4] == 2;  // ELFCLASS64
    if ((header[4] != 1 && !wide) || (header[5] != 1 && header[5] != 2)) return 0;
    if (wide && (fileSize < 64 || !readAt(0, header, 64))) return 0;
    const detail::ElfFields f{header[5] == 2};
    const int word = wide ? 8 : 4;
    const uint64_t phoff = f.get(header + (wide ? 32 : 28), word);
    const uint64_t shoff = f.get(header + (wide ? 40 : 32), word);
    const uint64_t ehsize = f.get(header + (wide ? 52 : 40), 2);
    const uint64_t phentsize = f.get(header + (wide ? 54 : 42), 2);
    uint64_t phnum = f.get(header + (wide ? 56 : 44), 2);
    const uint64_t shentsize = f.get(header + (wide ? 58 : 46), 2);
    uint64_t shnum = f.get(header + (wide ? 60 : 48), 2);

    const uint64_t phMin = wide ? 56 : 32, shMin = wide ? 64 : 40;
    if ((phnum && phentsize < phMin) || (shoff && shentsize < shMin)) return 0;
    unsigned char entry[64] = {};
    // Extended numbering: the first section header holds the real counts.
    if (shoff && (shnum == 0 || phnum == 0xFFFF)) {
        if (shoff > fileSize || !readAt(shoff, entry, shMin)) return 0;
        if (shnum == 0) shnum = f.get(entry + (wide ? 32 : 20), word);
        if (phnum == 0xFFFF) phnum = f.get(entry + (wide ? 44 : 28), 4);
    }
    constexpr uint64_t kMaxEntries = 1u << 20;
    if (phnum > kMaxEntries || shnum > kMaxEntries) return 0;

    uint64_t end = std::max<uint64_t>(ehsize, wide ? 64 : 52);
    const auto extend = [&](uint64_t offset, uint64_t size) {
        if (offset > fileSize || size > fileSize - offset) return false;
        end = std::max(end, offset + size);
        return true;
    };
    if (phnum && !extend(phoff, phnum * phentsize)) return 0;
    if (shnum && !extend(shoff, shnum * shentsize)) return 0;
    for (uint64_t i = 0; i < phnum; ++i) {
        if (!readAt(phoff + i * phentsize, entry, phMin)) return 0;
        const uint64_t offset = f.get(entry + (wide ? 8 : 4), word);
        const uint64_t fileBytes = f.get(entry + (wide ? 32 : 16), word);
        if (fileBytes && !extend(offset, fileBytes)) return 0;
    }
    constexpr uint64_t kNull = 0, kNoBits = 8;  // SHT_NULL, SHT_NOBITS: no room in the file
    for (uint64_t i = 0; i < shnum; ++i) {
        if (!readAt(shoff + i * shentsize, entry, shMin)) return 0;
        const uint64_t type = f.get(entry + 4, 4);
        const uint64_t offset = f.get(entry + (wide ? 24 : 16), word);
        const uint64_t size = f.get(entry + (wide ? 32 : 20), word);
        if (type != kNull && type != kNoBits && size && !extend(offset, size)) return 0;
    }
    return end;
}

// The same over a file descriptor (pread, so the file position is left alone).
inline uint64_t elfImageLength(int fd, uint64_t fileSize) {
    return elfImageLength(
        [fd](uint64_t offset, void *buffer, std::size_t size) {
            auto *bytes = static_cast<char *>(buffer);
            while (size > 0) {
                const ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) return false;
                bytes += got;
                size -= static_cast<std::size_t>(got);
                offset += static_cast<uint64_t>(got);
            }
            return true;
        },
        fileSize);
}

}  // namespace mizuru::plugin
