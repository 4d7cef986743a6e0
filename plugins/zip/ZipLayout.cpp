/*
 * Finds the end records and central directory of a ZIP file, and moves or checks the offsets
 * stored in them when bytes such as a self-extracting stub stand in front. locateCentralDirectory
 * comes first: its result carries the shift between stated and real positions, and the other
 * functions add that shift to each offset they read from the central directory. They reopen the
 * path and read the directory afresh, so the file must not change between the calls. Offsets are
 * patched in memory and written to a new file, while the member bytes are copied as they are.
 */
#include "plugins/zip/ZipLayout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "mizuru/arcapi.h"
#include "plugins/common/AtomicFile.h"
#include "plugins/common/UniqueFd.h"
#include "plugins/zip/ZipEngine.h"
#include "plugins/zip/ZipFormat.h"

namespace mizuru::zip::detail {

namespace {

// Read-only access by absolute position. A failed open shows only as a negative fd(), which
// callers test before reading.
class InputFile {
public:
    explicit InputFile(const std::string &path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    int fd() const { return fd_.get(); }
    // True only when all `size` bytes arrived. pread may return fewer than asked, so the loop
    // continues from where it stopped; end of file or an error gives false, with `out` perhaps
    // partly filled.
    bool read(uint64_t offset, void *out, size_t size) const {
        auto *bytes = static_cast<char *>(out);
        while (size > 0) {
            ssize_t n = pread(fd_.get(), bytes, size, static_cast<off_t>(offset));
            if (n <= 0) return false;
            bytes += n;
            size -= static_cast<size_t>(n);
            offset += static_cast<uint64_t>(n);
        }
        return true;
    }

private:
    plugin::UniqueFd fd_;
};

// The place of the local-header offset of each central header, as a position in `cd` and
// whether it is a 64-bit field (inside the Zip64 extra) or the 32-bit one, and where that
// central header starts.
struct OffsetField {
    size_t position;
    bool wide;
    size_t header;
};

// Walks the directory header by header, each located by the name, extra and comment lengths of the
// one before, so a single wrong length breaks the rest. Throws unless all `entries` headers fit in
// `cd`.
std::vector<OffsetField> offsetFields(const std::vector<unsigned char> &cd, uint64_t entries, const std::string &path) {
    std::vector<OffsetField> fields;
    size_t pos = 0;
    for (uint64_t i = 0; i < entries; ++i) {
        if (pos + kCentralHeaderSize > cd.size() || get32(&cd[pos]) != kCentralSignature) {
            throw ZipError(MZ_ERROR_HEADER_BROKEN, "broken central directory in " + path);
        }
        const unsigned char *h = &cd[pos];
        size_t nameLen = get16(h + 28), extraLen = get16(h + 30), commentLen = get16(h + 32);
        size_t extra = pos + kCentralHeaderSize + nameLen;
        size_t next = extra + extraLen + commentLen;
        if (next > cd.size()) throw ZipError(MZ_ERROR_HEADER_BROKEN, "broken central directory in " + path);
        OffsetField field{pos + 42, false, pos};
        // The Zip64 extra holds only the values whose 32-bit fields are at the maximum, in fixed
        // order: size, compressed size, offset. With both sizes overflowed skip is 16, so the
        // offset lies 20 bytes past the start of the extra field, counting its 4-byte id and
        // length.
        if (get32(h + 42) == kMax32) {
            // The real offset is in the Zip64 extra, after the sizes that also overflowed.
            size_t skip = (get32(h + 24) == kMax32 ? 8 : 0) + (get32(h + 20) == kMax32 ? 8 : 0);
            bool found = false;
            for (size_t e = extra; e + 4 <= extra + extraLen;) {
                uint16_t id = get16(&cd[e]), len = get16(&cd[e + 2]);
                // A length running past the extra area ends the search; without a usable field the
                // header is refused below, since its real offset is unknown.
                if (e + 4 + len > extra + extraLen) break;
                if (id == 0x0001 && skip + 8 <= len) {
                    field = {e + 4 + skip, true, pos};
                    found = true;
                    break;
                }
                e += 4 + len;
            }
            if (!found) throw ZipError(MZ_ERROR_HEADER_BROKEN, "broken Zip64 extra field in " + path);
        }
        fields.push_back(field);
        pos = next;
    }
    return fields;
}

// The limit is tested before the vector is allocated, so an archive cannot demand unbounded memory
// through its stated directory size.
std::vector<unsigned char> readCentralDirectory(const InputFile &in, const CentralDirectoryLocation &where,
                                                const std::string &path) {
    // The size was checked against the file's length when the directory was located.
    if (where.cdSize > kMaxCentralDirectory) {
        throw ZipError(MZ_ERROR_MORE_HEAP_MEMORY, "the central directory of " + path + " is too large");
    }
    std::vector<unsigned char> cd(where.cdSize);
    if (!in.read(where.actualCdOffset(), cd.data(), cd.size())) {
        throw ZipError(MZ_ERROR_CANNOT_READ, "cannot read the central directory of " + path);
    }
    return cd;
}

// The offset as stored, before the shift; callers add where.shift to get a position in the file.
uint64_t readOffset(const std::vector<unsigned char> &cd, const OffsetField &f) {
    return f.wide ? get64(&cd[f.position]) : get32(&cd[f.position]);
}

}  // namespace

// Answers nullopt for whatever cannot be opened, is no regular file or has end records that
// contradict each other, and leaves the error to the caller.
std::optional<CentralDirectoryLocation> locateCentralDirectory(const std::string &path) {
    InputFile in(path);
    if (in.fd() < 0) return std::nullopt;
    struct stat st {};
    if (fstat(in.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    CentralDirectoryLocation loc;
    loc.fileSize = static_cast<uint64_t>(st.st_size);
    if (loc.fileSize < kEndSize) return std::nullopt;

    // The end record is at most 22 bytes plus a 65535-byte comment from the end.
    uint64_t tailStart = loc.fileSize > kEndSize + 0xFFFF ? loc.fileSize - kEndSize - 0xFFFF : 0;
    std::vector<unsigned char> tail(loc.fileSize - tailStart);
    if (!in.read(tailStart, tail.data(), tail.size())) return std::nullopt;
    std::optional<size_t> found;
    // Searches backwards so that the last fitting record wins. The first index tried leaves
    // exactly 22 bytes, which keeps the read of the comment length at i + 20 inside the tail.
    // Bytes after the comment are tolerated, as the comment need only fit.
    for (size_t i = tail.size() - kEndSize + 1; i-- > 0;) {
        if (get32(&tail[i]) == kEndSignature && i + kEndSize + get16(&tail[i + 20]) <= tail.size()) {
            found = i;
            break;
        }
    }
    if (!found) return std::nullopt;
    const unsigned char *eocd = &tail[*found];
    loc.eocdPos = tailStart + *found;
    loc.entries = get16(eocd + 10);
    loc.cdSize = get32(eocd + 12);
    loc.statedCdOffset = get32(eocd + 16);
    uint64_t cdEnd = loc.eocdPos;

    unsigned char locator[kZip64LocatorSize];
    // The size test keeps both subtractions below from wrapping: locator and record need 76 bytes
    // before the end record.
    if (loc.eocdPos >= kZip64LocatorSize + kZip64EndSize &&
        in.read(loc.eocdPos - kZip64LocatorSize, locator, sizeof locator) && get32(locator) == kZip64LocatorSignature) {
        loc.zip64 = true;
        loc.zip64LocatorPos = loc.eocdPos - kZip64LocatorSize;
        // The record normally ends where the locator begins; else trust the stated offset.
        unsigned char record[kZip64EndSize];
        // The place beside the locator is tried first because it holds even when a stub has made
        // the stated offset too low. The stated one serves a record longer than the fixed 56
        // bytes.
        uint64_t candidates[] = {loc.zip64LocatorPos - kZip64EndSize, get64(locator + 8)};
        bool ok = false;
        for (uint64_t at : candidates) {
            if (at + kZip64EndSize <= loc.zip64LocatorPos && in.read(at, record, sizeof record) &&
                get32(record) == kZip64EndSignature) {
                loc.zip64EocdPos = at;
                ok = true;
                break;
            }
        }
        // A locator without its record is refused; the 32-bit fields may be mere overflow markers.
        if (!ok) return std::nullopt;
        loc.entries = get64(record + 32);
        loc.cdSize = get64(record + 40);
        loc.statedCdOffset = get64(record + 48);
        cdEnd = loc.zip64EocdPos;
    }
    // The directory is taken to end where the first end record begins. Subtracting in this order
    // cannot wrap, and it leaves the shift at zero or above. With cdEnd 1500, cdSize 200 and a
    // stated offset of 1000, the directory really starts at 1300 and the shift is 300.
    if (loc.cdSize > cdEnd || loc.statedCdOffset > cdEnd - loc.cdSize) return std::nullopt;
    loc.shift = static_cast<int64_t>(cdEnd - loc.cdSize - loc.statedCdOffset);
    // Every entry takes at least a fixed-size central header.
    if (loc.entries > loc.cdSize / kCentralHeaderSize) return std::nullopt;
    // An empty archive has no central header whose signature could confirm the place.
    if (loc.entries > 0) {
        unsigned char sig[4];
        if (!in.read(loc.actualCdOffset(), sig, 4) || get32(sig) != kCentralSignature) return std::nullopt;
    }
    return loc;
}

// Takes the smallest member position, as the directory need not list members in file order. With
// no members the result is the start of the central directory, so removeStub then drops everything
// before it.
uint64_t firstLocalHeader(const std::string &path, const CentralDirectoryLocation &where) {
    InputFile in(path);
    if (in.fd() < 0) throw ZipError(MZ_ERROR_ARC_FILE_OPEN, "cannot open " + path);
    auto cd = readCentralDirectory(in, where, path);
    uint64_t first = where.actualCdOffset();
    for (const auto &f : offsetFields(cd, where.entries, path)) {
        first = std::min(first, readOffset(cd, f) + static_cast<uint64_t>(where.shift));
    }
    unsigned char sig[4];
    if (first < where.actualCdOffset() && (!in.read(first, sig, 4) || get32(sig) != kLocalSignature)) {
        throw ZipError(MZ_ERROR_HEADER_BROKEN, "no member header where the first member should begin in " + path);
    }
    return first;
}

// Positions in the file, shift included, in the order of the central directory and not sorted.
std::vector<uint64_t> localHeaderPositions(const std::string &path, const CentralDirectoryLocation &where) {
    InputFile in(path);
    if (in.fd() < 0) throw ZipError(MZ_ERROR_ARC_FILE_OPEN, "cannot open " + path);
    auto cd = readCentralDirectory(in, where, path);
    std::vector<uint64_t> positions;
    for (const auto &f : offsetFields(cd, where.entries, path)) {
        positions.push_back(readOffset(cd, f) + static_cast<uint64_t>(where.shift));
    }
    return positions;
}

// Compares only the signature, the name length and the name bytes; sizes, CRC and other fields may
// differ from the central header without an error here. Throws at the first member that fails.
void verifyLocalHeaders(const std::string &path, const CentralDirectoryLocation &where) {
    InputFile in(path);
    if (in.fd() < 0) throw ZipError(MZ_ERROR_ARC_FILE_OPEN, "cannot open " + path);
    auto cd = readCentralDirectory(in, where, path);
    for (const auto &f : offsetFields(cd, where.entries, path)) {
        const unsigned char *central = &cd[f.header];
        size_t nameLength = get16(central + 28);
        uint64_t at = readOffset(cd, f) + static_cast<uint64_t>(where.shift);
        std::vector<unsigned char> local(kLocalHeaderSize + nameLength);
        // Header and name must end before the central directory begins; testing this first spares
        // a read outside the member area.
        if (at + local.size() > where.actualCdOffset() || !in.read(at, local.data(), local.size()) ||
            get32(local.data()) != kLocalSignature || get16(&local[26]) != nameLength ||
            std::memcmp(&local[kLocalHeaderSize], central + kCentralHeaderSize, nameLength) != 0) {
            std::string name(reinterpret_cast<const char *>(central + kCentralHeaderSize), nameLength);
            throw ZipError(MZ_ERROR_HEADER_BROKEN, "the header of member " + name + " is broken in " + path);
        }
    }
}

// Writes the first prefixLength bytes of prefixFrom, then `path` without its first dropPrefix
// bytes, all offsets adapted. dropPrefix must not exceed the first member's position, or the
// subtraction in `moved` wraps. The caller commits `out`.
void writeShifted(plugin::AtomicFile &out, const std::string &prefixFrom, uint64_t prefixLength,
                  const std::string &path, const CentralDirectoryLocation &where, uint64_t dropPrefix) {
    InputFile in(path);
    if (in.fd() < 0) throw ZipError(MZ_ERROR_ARC_FILE_OPEN, "cannot open " + path);
    auto cd = readCentralDirectory(in, where, path);
    const uint64_t shift = static_cast<uint64_t>(where.shift);

    // An actual position in `path` as the offset it gets in the output.
    auto moved = [&](uint64_t actual, bool wide) {
        uint64_t value = actual - dropPrefix + prefixLength;
        // The maximum itself is refused too, since in a 32-bit field it means that the value is in
        // the Zip64 data. Fields are never widened here, as that would change the size of the
        // directory.
        if (!wide && value >= kMax32) {
            throw ZipError(MZ_ERROR_ADD_TO_LARGE, "an offset of " + path + " no longer fits its 32-bit field");
        }
        return value;
    };
    for (const auto &f : offsetFields(cd, where.entries, path)) {
        // With a shift of 300, a stored 0 means position 300: dropping nothing stores 300,
        // dropping 300 bytes stores 0 again.
        uint64_t value = moved(readOffset(cd, f) + shift, f.wide);
        if (f.wide)
            set64(&cd[f.position], value);
        else
            set32(&cd[f.position], static_cast<uint32_t>(value));
    }

    // Everything after the central directory: the end records and the comment.
    uint64_t cdEnd = where.actualCdOffset() + where.cdSize;
    std::vector<unsigned char> tail(where.fileSize - cdEnd);
    if (!in.read(cdEnd, tail.data(), tail.size())) throw ZipError(MZ_ERROR_CANNOT_READ, "cannot read " + path);
    unsigned char *eocd = &tail[where.eocdPos - cdEnd];
    // At the maximum the field defers to the Zip64 record, so it must keep that marker.
    if (get32(eocd + 16) != kMax32) {
        set32(eocd + 16, static_cast<uint32_t>(moved(where.actualCdOffset(), false)));
    }
    if (where.zip64) {
        set64(&tail[where.zip64EocdPos - cdEnd] + 48, moved(where.actualCdOffset(), true));
        // The locator points at the Zip64 record, which moves along with the directory.
        set64(&tail[where.zip64LocatorPos - cdEnd] + 8, moved(where.zip64EocdPos, true));
    }

    std::vector<unsigned char> buffer(1 << 20);
    auto copy = [&](const InputFile &from, const std::string &name, uint64_t at, uint64_t end) {
        while (at < end) {
            size_t chunk = static_cast<size_t>(std::min<uint64_t>(buffer.size(), end - at));
            if (!from.read(at, buffer.data(), chunk)) throw ZipError(MZ_ERROR_CANNOT_READ, "cannot read " + name);
            out.write(buffer.data(), chunk);
            at += chunk;
        }
    };
    if (prefixLength > 0) {
        InputFile prefix(prefixFrom);
        if (prefix.fd() < 0) throw ZipError(MZ_ERROR_ARC_FILE_OPEN, "cannot open " + prefixFrom);
        copy(prefix, prefixFrom, 0, prefixLength);
    }
    // Local headers hold no file offsets, so this stretch needs no patching. Directory and tail
    // keep their lengths, which makes the positions computed above come true.
    copy(in, path, dropPrefix, where.actualCdOffset());
    out.write(cd.data(), cd.size());
    out.write(tail.data(), tail.size());
}

// Replaces the archive by a copy without its first dropPrefix bytes; with 0 only the offsets
// change. The commit comes last because writeShifted still reads from `path` while it writes, and
// an exception on the way skips it.
void rewriteOffsets(const std::string &path, const CentralDirectoryLocation &where, uint64_t dropPrefix) {
    plugin::AtomicFile out(path);
    writeShifted(out, "", 0, path, where, dropPrefix);
    out.commit();
}

}  // namespace mizuru::zip::detail
