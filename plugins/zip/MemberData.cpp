#include "plugins/zip/MemberData.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mizuru/arcapi.h"
#include "plugins/zip/ZipLayout.h"

namespace mizuru::zip::detail {

namespace {

constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflate = 8;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kStreamInput = 256 * 1024;

uint16_t get16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

[[noreturn]] void throwBroken(const MemberInfo &member, const std::string &path, const std::string &what) {
    throw ZipError(MZ_ERROR_HEADER_BROKEN, "cannot extract " + member.name + " from " + path + ": " + what);
}

// Data that decodes to another size than the header says is damaged data, as a CRC error is.
void checkResult(const MemberInfo &member, uint64_t size, uint32_t crc) {
    if (size != member.size) {
        throw ZipError(MZ_ERROR_FILE_CRC, "cannot extract " + member.name + ": the data decodes to " +
                                              std::to_string(size) + " bytes, not " + std::to_string(member.size));
    }
    if (crc != member.crc) throw ZipError(MZ_ERROR_FILE_CRC, "cannot extract " + member.name + ": CRC error");
}

[[noreturn]] void throwBadData(const MemberInfo &member) {
    throw ZipError(MZ_ERROR_HUFFMAN_CODE, "cannot extract " + member.name + ": the compressed data is broken");
}

}  // namespace

ArchiveData::ArchiveData(const std::string &path, std::size_t memberCount)
    : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (!fd_) throw ZipError(MZ_ERROR_ARC_FILE_OPEN, "cannot open " + path + ": " + std::strerror(errno));
    try {
        auto where = locateCentralDirectory(path);
        if (!where) return;
        auto headers = localHeaderPositions(path, *where);
        if (headers.size() != memberCount) return;
        headers_ = std::move(headers);
        dataEnd_ = where->actualCdOffset();
    } catch (const ZipError &) {
        // libzip opened the archive: let it read the members its own way.
        headers_.clear();
    }
}

bool ArchiveData::readsDirectly(const MemberInfo &member) const {
    return member.index < headers_.size() && !member.encrypted &&
           (member.method == kStored || member.method == kDeflate);
}

bool ArchiveData::decodesWhole(const MemberInfo &member) const {
    // Deflate grows data it cannot shrink by at most 5 bytes a 16 KiB block.
    return readsDirectly(member) && member.size <= kWholeMemberLimit &&
           member.compressedSize <= kWholeMemberLimit + kWholeMemberLimit / 1024;
}

bool ArchiveData::readAt(uint64_t offset, void *out, std::size_t size) const {
    auto *bytes = static_cast<unsigned char *>(out);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd_.get(), bytes + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ZipError(MZ_ERROR_CANNOT_READ, "cannot read " + path_ + ": " + std::strerror(errno));
        if (n == 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

uint64_t ArchiveData::dataOffset(const MemberInfo &member) const {
    const uint64_t header = headers_.at(member.index);
    unsigned char local[kLocalHeaderSize];
    if (header + kLocalHeaderSize > dataEnd_ || !readAt(header, local, sizeof local) ||
        (local[0] | local[1] << 8 | local[2] << 16 | static_cast<uint32_t>(local[3]) << 24) != kLocalSignature) {
        throwBroken(member, path_, "no member header where the central directory says");
    }
    const uint64_t data = header + kLocalHeaderSize + get16(local + 26) + get16(local + 28);
    if (data > dataEnd_ || member.compressedSize > dataEnd_ - data) throwBroken(member, path_, "its data runs past the end");
    return data;
}

void ArchiveData::readCompressed(const MemberInfo &member, plugin::ByteBuffer &out) const {
    const uint64_t at = dataOffset(member);
    out.resize(static_cast<std::size_t>(member.compressedSize));
    if (!readAt(at, out.data(), out.size())) throwBroken(member, path_, "the archive ends inside its data");
}

void decodeWhole(const MemberInfo &member, const plugin::ByteBuffer &compressed,
                 libdeflate_decompressor *decompressor, plugin::ByteBuffer &out) {
    if (member.method == kStored) {
        out.assign(compressed.begin(), compressed.end());
    } else {
        out.resize(static_cast<std::size_t>(member.size));
        std::size_t produced = 0;
        switch (libdeflate_deflate_decompress(decompressor, compressed.data(), compressed.size(), out.data(), out.size(),
                                              &produced)) {
        case LIBDEFLATE_SUCCESS: out.resize(produced); break;
        case LIBDEFLATE_INSUFFICIENT_SPACE:
            throw ZipError(MZ_ERROR_FILE_CRC, "cannot extract " + member.name + ": the data decodes to more than " +
                                                  std::to_string(member.size) + " bytes");
        default: throwBadData(member);
        }
    }
    checkResult(member, out.size(), static_cast<uint32_t>(libdeflate_crc32(0, out.data(), out.size())));
}

MemberStream::MemberStream(const ArchiveData &archive, const MemberInfo &member)
    : archive_(archive), member_(member), position_(archive.dataOffset(member)), left_(member.compressedSize),
      input_(kStreamInput) {
    if (member.method == kDeflate) {
        if (inflateInit2(&inflater_, -MAX_WBITS) != Z_OK) throw ZipError(MZ_ERROR_ENOUGH_MEMORY, "cannot set up inflate");
        inflating_ = true;
    }
}

MemberStream::~MemberStream() {
    if (inflating_) inflateEnd(&inflater_);
}

std::size_t MemberStream::readInput() {
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(left_, input_.size()));
    if (n > 0 && !archive_.readAt(position_, input_.data(), n)) {
        throwBroken(member_, archive_.path(), "the archive ends inside its data");
    }
    position_ += n;
    left_ -= n;
    return n;
}

std::size_t MemberStream::read(void *buffer, std::size_t size) {
    if (ended_ || size == 0) return 0;
    auto *out = static_cast<unsigned char *>(buffer);
    std::size_t produced = 0;
    if (!inflating_) {
        // Stored: the compressed bytes are the data.
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(left_, size));
        if (n > 0 && !archive_.readAt(position_, out, n)) throwBroken(member_, archive_.path(), "the archive ends inside its data");
        position_ += n;
        left_ -= n;
        produced = n;
        ended_ = left_ == 0;
    } else {
        inflater_.next_out = out;
        inflater_.avail_out = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
        while (inflater_.avail_out > 0) {
            if (inflater_.avail_in == 0) {
                inflater_.next_in = input_.data();
                inflater_.avail_in = static_cast<uInt>(readInput());
            }
            const int rc = inflate(&inflater_, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                ended_ = true;
                break;
            }
            if (rc == Z_BUF_ERROR && inflater_.avail_in == 0 && left_ == 0) throwBadData(member_);  // cut short
            if (rc != Z_OK) throwBadData(member_);
        }
        produced = static_cast<std::size_t>(inflater_.next_out - out);
    }
    crc_ = static_cast<uint32_t>(libdeflate_crc32(crc_, out, produced));
    produced_ += produced;
    if (produced_ > member_.size) checkResult(member_, produced_, crc_);
    if (ended_) checkResult(member_, produced_, crc_);
    return produced;
}

}  // namespace mizuru::zip::detail
