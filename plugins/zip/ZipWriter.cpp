/*
 * Builds a ZIP archive front to back in an AtomicFile's temporary file. Everything appended passes
 * through write, which gathers small pieces in a buffer and advances position_, so position_ is
 * the archive offset of the next byte even while earlier bytes are still buffered. Each member's
 * offset, sizes and attributes are kept in written_, from which finish makes the central
 * directory. A new file needs beginFile, writeData and endFile in that order with no other member
 * in between, since endFile goes back and patches the header of the last entry; finish comes last.
 */
#include "plugins/zip/ZipWriter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mizuru/arcapi.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/MemberRecord.h"
#include "plugins/common/Utf8.h"

namespace mizuru::zip::detail {

namespace {

// The high byte is the host system, the low byte ten times the version of the ZIP specification:
// 63 is 6.3.
constexpr uint16_t kMadeByUnix = (kHostUnix << 8) | 63;
// A file this large may not fit 32-bit sizes once compressed: its header gets Zip64 fields.
constexpr uint64_t kZip64From = 0xF0000000u;
// The buffer gathers headers and small data into few writes. Data from this size on goes to
// the file as it is, after what is buffered: copying it would write it twice and bring fresh
// buffer pages in (a compressed piece is most of a small archive).
constexpr std::size_t kBuffer = 256 * 1024;
constexpr std::size_t kDirectWrite = 16 * 1024;
constexpr uint32_t kDosReadOnly = 0x01;
constexpr uint32_t kDosDirectory = 0x10;
constexpr uint32_t kDosArchive = 0x20;

// A field equal to kMax32 tells the reader to look in the Zip64 data, so that exact value must be
// moved there as well: hence >= and not >.
uint32_t clamp32(uint64_t value) { return value >= kMax32 ? kMax32 : static_cast<uint32_t>(value); }

// The extra fields without a Zip64 one (a new one is made where it is needed).
std::string withoutZip64(const std::string &extra) {
    // Walks the fields, each an id, a size and then that many bytes. With a 9-byte time field
    // followed by a 20-byte Zip64 field, the first is copied, the second skipped, and 9 of 29
    // bytes remain.
    std::string out;
    std::size_t at = 0;
    while (at + 4 <= extra.size()) {
        const auto *field = reinterpret_cast<const unsigned char *>(&extra[at]);
        const uint16_t id = get16(field), size = get16(field + 2);
        // A field that claims more than is left ends the walk; what remains from it on is then
        // kept as it stands.
        if (at + 4 + size > extra.size()) break;
        if (id != kZip64Extra) out.append(extra, at, 4 + size);
        at += 4 + size;
    }
    if (at < extra.size()) out.append(extra, at, std::string::npos);
    return out;
}

std::string unixTimeField(time_t mtime) {
    std::string field;
    put16(field, kExtendedTimestamp);
    put16(field, 5);
    field += '\x01';  // the modification time follows
    put32(field, static_cast<uint32_t>(mtime));
    return field;
}

// Writes at a position of the file, leaving its offset where it is.
void writeAt(int fd, uint64_t offset, const std::string &bytes, const std::string &path) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes sets no errno and could repeat forever, so it is reported as a
        // full disk.
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            throw plugin::fileError(MZ_ERROR_CANNOT_WRITE, "cannot write", path, error);
        }
        done += static_cast<std::size_t>(n);
    }
}

uint32_t externalAttributes(const struct stat &st) {
    uint32_t dos = S_ISDIR(st.st_mode) ? kDosDirectory : kDosArchive;
    if ((st.st_mode & S_IWUSR) == 0) dos |= kDosReadOnly;
    // The Unix mode goes in the upper half, the DOS bits in the lower: a file with mode 0100644
    // gives 0x81A40020, one with 0100444 gives 0x81240021.
    return (static_cast<uint32_t>(st.st_mode & 0xFFFF) << 16) | dos;
}

CentralEntry newEntry(const std::string &name, const struct stat &st) {
    CentralEntry e;
    e.versionMadeBy = kMadeByUnix;
    e.flags = plugin::isNonAsciiUtf8(name) ? kFlagUtf8 : 0;
    const plugin::DosDateTime stamp = plugin::toDosDateTime(st.st_mtime);
    e.dosTime = stamp.time;
    e.dosDate = stamp.date;
    e.externalAttributes = externalAttributes(st);
    e.name = name;
    e.extra = unixTimeField(st.st_mtime);
    return e;
}

}  // namespace

ZipWriter::ZipWriter(plugin::AtomicFile &out) : out_(out) { buffer_.reserve(kBuffer); }

void ZipWriter::write(const void *data, std::size_t size) {
    const auto *bytes = static_cast<const unsigned char *>(data);
    // Buffered bytes go out before a direct write, or the pieces would land in the wrong order.
    // They also go out when the new piece would not fit: with 262000 bytes held, 200 more would
    // pass 262144.
    if (size >= kDirectWrite || buffer_.size() + size > kBuffer) flush();
    if (size >= kDirectWrite) {
        out_.write(bytes, size);
    } else {
        buffer_.insert(buffer_.end(), bytes, bytes + size);
    }
    position_ += size;
}

void ZipWriter::flush() {
    if (buffer_.empty()) return;
    out_.write(buffer_.data(), buffer_.size());
    buffer_.clear();
}

void ZipWriter::writeLocalHeader(const CentralEntry &e, const std::string &localExtra, bool zip64) {
    // With a data descriptor, the CRC and the sizes follow the data instead.
    const bool described = (e.flags & kFlagDataDescriptor) != 0;
    std::string header;
    put32(header, kLocalSignature);
    put16(header, zip64 ? std::max<uint16_t>(e.versionNeeded, 45) : e.versionNeeded);
    put16(header, e.flags);
    put16(header, e.method);
    put16(header, e.dosTime);
    put16(header, e.dosDate);
    put32(header, described ? 0 : e.crc);
    put32(header, zip64 ? kMax32 : described ? 0 : static_cast<uint32_t>(e.compressedSize));
    put32(header, zip64 ? kMax32 : described ? 0 : static_cast<uint32_t>(e.size));
    put16(header, static_cast<uint16_t>(e.name.size()));
    std::string extra = localExtra;
    if (zip64) {
        // In a member header both sizes are given.
        put16(extra, kZip64Extra);
        put16(extra, 16);
        // The uncompressed size comes first here, the reverse of the two 32-bit fields above.
        put64(extra, described ? 0 : e.size);
        put64(extra, described ? 0 : e.compressedSize);
    }
    put16(header, static_cast<uint16_t>(extra.size()));
    header += e.name;
    header += extra;
    write(header.data(), header.size());
}

void ZipWriter::copyMember(const ZipDirectory &old, uint64_t index) {
    CentralEntry e = old.entry(index);
    std::string localExtra;
    uint64_t from = old.dataOffset(index, &localExtra);
    // The sizes are known: no data descriptor after the data. Except for an encrypted member:
    // its decryption checks a byte of its time instead of its CRC when it has one.
    const bool zip64 = e.size >= kMax32 || e.compressedSize >= kMax32;
    if ((e.flags & kFlagEncrypted) == 0) e.flags = static_cast<uint16_t>(e.flags & ~kFlagDataDescriptor);
    e.localHeader = position_;
    // The flag must be settled by now, as the header gets zeros for the CRC of a member whose
    // descriptor flag is set.
    writeLocalHeader(e, withoutZip64(localExtra), zip64);
    // At most 1 MiB is held at a time: 2.5 MiB of data takes three passes. An empty member gets an
    // empty chunk and skips the loop.
    std::vector<unsigned char> chunk(static_cast<std::size_t>(std::min<uint64_t>(e.compressedSize, 1 << 20)));
    for (uint64_t left = e.compressedSize; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(left, chunk.size()));
        if (!old.readAt(from, chunk.data(), n)) {
            throw ZipError(MZ_ERROR_HEADER_BROKEN,
                           "the data of " + old.members()[index].name + " runs past the end of " + old.path());
        }
        write(chunk.data(), n);
        from += n;
        left -= n;
    }
    if (e.flags & kFlagDataDescriptor) {
        std::string descriptor;
        put32(descriptor, kDescriptorSignature);
        put32(descriptor, e.crc);
        // The width must follow the header: eight-byte sizes go with a Zip64 field, four-byte ones
        // without.
        if (zip64) {
            put64(descriptor, e.compressedSize);
            put64(descriptor, e.size);
        } else {
            put32(descriptor, static_cast<uint32_t>(e.compressedSize));
            put32(descriptor, static_cast<uint32_t>(e.size));
        }
        write(descriptor.data(), descriptor.size());
    }
    written_.push_back(std::move(e));
}

void ZipWriter::addDirectory(const std::string &name, const struct stat &st) {
    CentralEntry e = newEntry(name, st);
    e.versionNeeded = 20;
    e.method = kStored;
    e.localHeader = position_;
    writeLocalHeader(e, e.extra, false);
    written_.push_back(std::move(e));
}

void ZipWriter::beginFile(const std::string &name, const struct stat &st) {
    CentralEntry e = newEntry(name, st);
    e.localHeader = position_;
    // 0xF0000000 is 256 MiB short of 4 GiB, which leaves a file below it that much room to grow.
    // The choice is final, because endFile can't lengthen the header once data follows it.
    openFileZip64_ = static_cast<uint64_t>(st.st_size) >= kZip64From;
    // The sizes and the CRC are written into this header once the data is written.
    e.size = e.compressedSize = openFileZip64_ ? kMax32 : 0;
    writeLocalHeader(e, e.extra, openFileZip64_);
    written_.push_back(std::move(e));
}

// Takes the data as it is to be stored, already compressed. Nothing here checks the total, so it
// must agree with the compressedSize given to endFile.
void ZipWriter::writeData(const void *data, std::size_t size) { write(data, size); }

void ZipWriter::endFile(uint16_t method, uint32_t crc, uint64_t size, uint64_t compressedSize) {
    CentralEntry &e = written_.back();
    if (!openFileZip64_ && (size >= kMax32 || compressedSize >= kMax32)) {
        throw ZipError(MZ_ERROR_ADD_TO_LARGE, e.name + " grew past 4 GiB while it was packed");
    }
    e.method = method;
    e.versionNeeded = method == kDeflate ? 20 : 10;
    e.crc = crc;
    e.size = size;
    e.compressedSize = compressedSize;
    // Rewrite the header in place: same length, real values.
    flush();
    // The flush puts the placeholder header in the file first; still buffered, it would later
    // overwrite the patch. These 22 bytes run from the version needed to the uncompressed size and
    // leave the name and extra lengths alone.
    std::string header;
    put16(header, openFileZip64_ ? 45 : e.versionNeeded);
    put16(header, e.flags);
    put16(header, e.method);
    put16(header, e.dosTime);
    put16(header, e.dosDate);
    put32(header, e.crc);
    put32(header, openFileZip64_ ? kMax32 : static_cast<uint32_t>(compressedSize));
    put32(header, openFileZip64_ ? kMax32 : static_cast<uint32_t>(size));
    writeAt(out_.fd(), e.localHeader + 4, header, out_.tempPath());
    if (openFileZip64_) {
        std::string sizes;
        // For the name a.txt and the 9-byte time field, the values start 30 + 5 + 9 + 4 = 48 bytes
        // into the header.
        put64(sizes, size);
        put64(sizes, compressedSize);
        // The Zip64 field is the last of the header's extra fields, its values after 4 bytes.
        writeAt(out_.fd(), e.localHeader + 30 + e.name.size() + e.extra.size() + 4, sizes, out_.tempPath());
    }
}

void ZipWriter::finish(const std::string &comment) {
    const uint64_t directoryStart = position_;
    // A count of 0xFFFF is itself the sign to read the Zip64 record, so that many members already
    // need one.
    bool zip64 = written_.size() >= 0xFFFF;
    for (const CentralEntry &e : written_) {
        std::string zip64Field;
        // Only values that clamp32 replaces are listed, in this fixed order, since a reader
        // matches them to the marked fields. A 5 GiB member packed to 1 GiB near the start of the
        // archive gives one value and a field size of 8.
        if (e.size >= kMax32) put64(zip64Field, e.size);
        if (e.compressedSize >= kMax32) put64(zip64Field, e.compressedSize);
        if (e.localHeader >= kMax32) put64(zip64Field, e.localHeader);
        std::string extra = e.extra;
        if (!zip64Field.empty()) {
            zip64 = true;
            std::string field;
            put16(field, kZip64Extra);
            put16(field, static_cast<uint16_t>(zip64Field.size()));
            extra = field + zip64Field + extra;
        }
        std::string header;
        put32(header, kCentralSignature);
        put16(header, e.versionMadeBy);
        put16(header, zip64Field.empty() ? e.versionNeeded : std::max<uint16_t>(e.versionNeeded, 45));
        put16(header, e.flags);
        put16(header, e.method);
        put16(header, e.dosTime);
        put16(header, e.dosDate);
        put32(header, e.crc);
        put32(header, clamp32(e.compressedSize));
        put32(header, clamp32(e.size));
        put16(header, static_cast<uint16_t>(e.name.size()));
        put16(header, static_cast<uint16_t>(extra.size()));
        put16(header, static_cast<uint16_t>(e.comment.size()));
        put16(header, 0);  // disk
        put16(header, e.internalAttributes);
        put32(header, e.externalAttributes);
        put32(header, clamp32(e.localHeader));
        header += e.name;
        header += extra;
        header += e.comment;
        write(header.data(), header.size());
    }
    const uint64_t directorySize = position_ - directoryStart;
    zip64 = zip64 || directoryStart >= kMax32 || directorySize >= kMax32;
    std::string end;
    if (zip64) {
        const uint64_t recordAt = position_;
        put32(end, kZip64EndSignature);
        // Counted after this field: 2 + 2 + 4 + 4 + four times 8 = 44.
        put64(end, 44);  // the size of the rest of this record
        put16(end, kMadeByUnix);
        put16(end, 45);
        put32(end, 0);  // this disk
        put32(end, 0);  // the disk of the directory
        put64(end, written_.size());
        put64(end, written_.size());
        put64(end, directorySize);
        put64(end, directoryStart);
        put32(end, kZip64LocatorSignature);
        put32(end, 0);
        put64(end, recordAt);
        put32(end, 1);  // disks
    }
    const uint16_t count = static_cast<uint16_t>(std::min<std::size_t>(written_.size(), 0xFFFF));
    put32(end, kEndSignature);
    put16(end, 0);
    put16(end, 0);
    put16(end, count);
    put16(end, count);
    put32(end, clamp32(directorySize));
    put32(end, clamp32(directoryStart));
    // Length and text are cut at the same point, so a 70000-byte comment is stored as its first
    // 65535 bytes.
    put16(end, static_cast<uint16_t>(std::min<std::size_t>(comment.size(), 0xFFFF)));
    end.append(comment, 0, 0xFFFF);
    write(end.data(), end.size());
    flush();
}

}  // namespace mizuru::zip::detail
