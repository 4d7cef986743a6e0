#include "plugins/unrar32/RarData.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <blake2.h>
#include <unarr.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "mizuru/arcapi.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/UniqueFd.h"
#include "plugins/libarchive/Reader.h"

namespace mizuru::unrar32 {

using plugin::ArchiverError;

namespace {

constexpr std::size_t kBlock = 64 * 1024;

uint32_t crcOf(const void *data, std::size_t size, uint32_t crc = 0) {
    return static_cast<uint32_t>(::crc32(crc, static_cast<const Bytef *>(data), static_cast<uInt>(size)));
}

ArchiverError memberError(int32_t code, const RarMember &member, const std::string &why) {
    return ArchiverError(code, "not extracted: " + member.name + ": " + why);
}

plugin::UniqueFd openVolume(const std::string &path) {
    plugin::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw ArchiverError(MZ_ERROR_ARC_FILE_OPEN, plugin::errnoMessage("cannot open archive", path, errno));
    return fd;
}

// pread in full, short only at the end of the file.
std::size_t readAt(int fd, void *buffer, std::size_t length, uint64_t offset, const std::string &path) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got =
            ::pread(fd, static_cast<char *>(buffer) + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw ArchiverError(MZ_ERROR_CANNOT_READ, plugin::errnoMessage("cannot read", path, errno));
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// A member's bytes on their way to the caller: counted and summed (CRC32, and BLAKE2sp when the
// header keeps that hash), and stopped as soon as they run past the size the header declares.
class CheckedSink {
public:
    CheckedSink(const RarMember &member, const DataSink &sink) : member_(member), sink_(sink) {
        if (member.blake2sp) blake2sp_init(&blake2sp_, BLAKE2S_OUTBYTES);
    }

    void operator()(const void *data, std::size_t size) {
        if (size > member_.size - std::min(count_, member_.size))
            throw memberError(MZ_ERROR_FILE_CRC, member_,
                              "its data runs past the " + std::to_string(member_.size) + " bytes its header gives");
        crc_ = crcOf(data, size, crc_);
        if (member_.blake2sp) blake2sp_update(&blake2sp_, static_cast<const uint8_t *>(data), size);
        count_ += size;
        sink_(data, size);
    }

    // After the last byte: the length and the checksums.
    void finish(bool checkCrc) {
        if (count_ != member_.size)
            throw memberError(MZ_ERROR_FILE_CRC, member_,
                              "its data gives " + std::to_string(count_) + " bytes where its header says " +
                                  std::to_string(member_.size));
        if (checkCrc && member_.hasCrc && crc_ != member_.crc)
            throw memberError(MZ_ERROR_FILE_CRC, member_, "its data does not match its CRC");
        if (checkCrc && member_.blake2sp) {
            std::array<uint8_t, BLAKE2S_OUTBYTES> digest{};
            blake2sp_final(&blake2sp_, digest.data(), digest.size());
            if (digest != *member_.blake2sp)
                throw memberError(MZ_ERROR_FILE_CRC, member_, "its data does not match its BLAKE2sp hash");
        }
    }

private:
    const RarMember &member_;
    const DataSink &sink_;
    uint64_t count_ = 0;
    uint32_t crc_ = 0;
    blake2sp_state blake2sp_{};
};

// A clean single-volume copy of (part of) an archive, for a decoder that cannot read volumes
// or damaged headers: an unnamed temporary file, readable by path through /proc/self/fd.
class ScratchArchive {
public:
    ScratchArchive() {
        const char *tmp = std::getenv("TMPDIR");
        const std::string dir = tmp && *tmp ? tmp : "/tmp";
        fd_.reset(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (!fd_) {
            std::string name = dir + "/mizuru-rar-XXXXXX";
            fd_.reset(::mkstemp(name.data()));
            if (fd_) ::unlink(name.c_str());
        }
        if (!fd_) throw ArchiverError(MZ_ERROR_CANNOT_WRITE, plugin::errnoMessage("cannot create", dir, errno));
    }

    uint64_t size() const { return size_; }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_.get()); }
    int fd() const { return fd_.get(); }

    void append(const std::string &bytes) { write(bytes.data(), bytes.size()); }
    // `length` bytes of `fd` from `offset`.
    void copy(int from, uint64_t offset, uint64_t length, const std::string &path) {
        std::vector<char> block(kBlock);
        while (length > 0) {
            const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(length, block.size()));
            const std::size_t got = readAt(from, block.data(), want, offset, path);
            if (got == 0) break;
            write(block.data(), got);
            offset += got;
            length -= got;
        }
    }

private:
    void write(const char *data, std::size_t size) {
        while (size > 0) {
            const ssize_t put = ::write(fd_.get(), data, size);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0)
                throw ArchiverError(MZ_ERROR_CANNOT_WRITE, plugin::errnoMessage("cannot write", path(), errno));
            data += put;
            size -= static_cast<std::size_t>(put);
            size_ += static_cast<uint64_t>(put);
        }
    }

    plugin::UniqueFd fd_;
    uint64_t size_ = 0;
};

void putLe16(std::string &bytes, std::size_t at, uint32_t value) {
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8 & 0xFF);
}
void putLe32(std::string &bytes, std::size_t at, uint32_t value) {
    putLe16(bytes, at, value & 0xFFFF);
    putLe16(bytes, at + 2, value >> 16);
}
// RAR 4's header checksum: the low 16 bits of the CRC32 of the header after it.
void sealRar4Header(std::string &header) { putLe16(header, 0, crcOf(header.data() + 2, header.size() - 2) & 0xFFFF); }
// RAR 5's: the CRC32 of the size and the header.
std::string sealedRar5Header(const std::string &body) {
    std::string header(4, '\0');
    header += static_cast<char>(body.size());  // the bodies made here are shorter than 128 bytes
    header += body;
    putLe32(header, 0, crcOf(header.data() + 4, header.size() - 4));
    return header;
}

// Whether the archive is solid: its main header says so, or (when that header is lost) one of
// its members does.
bool anySolid(const RarArchive &headers) {
    return headers.solid || std::any_of(headers.members.begin(), headers.members.end(),
                                        [](const RarMember &member) { return member.solid; });
}

std::string readBlockHeader(int fd, const RarBlock &block, const std::string &path) {
    std::string header(static_cast<std::size_t>(block.headerSize), '\0');
    if (readAt(fd, header.data(), header.size(), block.offset, path) != header.size())
        throw ArchiverError(MZ_ERROR_EOF, path + ": the archive ends inside a header");
    return header;
}

}  // namespace

// RAR 4 compressed members through libunarr, which reads one archive from memory: a single
// volume that begins with the marker is mapped as it is; a volume set, a self-extractor or a
// damaged archive is first copied into a clean single volume of the sound file headers of its
// compressed members and their data (split members joined).
struct RarDataReader::Rar4Decoder {
    std::optional<ScratchArchive> scratch;
    void *map = MAP_FAILED;
    std::size_t mapLength = 0;
    ar_stream *stream = nullptr;
    ar_archive *archive = nullptr;
    std::map<std::size_t, int64_t> offsets;  // member index -> its header's offset in the stream

    Rar4Decoder(const std::vector<std::string> &volumes, const RarArchive &headers) {
        const bool asItIs = volumes.size() == 1 && headers.markerOffsets.front() == 0 && headers.damage.empty();
        plugin::UniqueFd source;
        if (asItIs) {
            source = openVolume(volumes.front());
            for (const RarBlock &block : headers.fileBlocks)
                offsets.emplace(static_cast<std::size_t>(block.member), static_cast<int64_t>(block.offset));
        } else {
            rebuild(volumes, headers);
        }
        const int fd = asItIs ? source.get() : scratch->fd();
        struct stat info {};
        if (::fstat(fd, &info) != 0 || info.st_size <= 0)
            throw ArchiverError(MZ_ERROR_CANNOT_READ, "cannot read the archive to decode it");
        mapLength = static_cast<std::size_t>(info.st_size);
        map = ::mmap(nullptr, mapLength, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) throw ArchiverError(MZ_ERROR_ENOUGH_MEMORY, "cannot map the archive to decode it");
        stream = ar_open_memory(map, mapLength);
        archive = stream ? ar_open_rar_archive(stream) : nullptr;
        if (!archive) throw ArchiverError(MZ_ERROR_NOT_ARC_FILE, "the RAR 4 decoder does not take this archive");
    }

    ~Rar4Decoder() {
        if (archive) ar_close_archive(archive);
        if (stream) ar_close(stream);
        if (map != MAP_FAILED) ::munmap(map, mapLength);
    }

    void rebuild(const std::vector<std::string> &volumes, const RarArchive &headers) {
        scratch.emplace();
        std::vector<plugin::UniqueFd> files;
        for (const std::string &volume : volumes) files.push_back(openVolume(volume));
        scratch->append(std::string("Rar!\x1a\x07\x00", 7));
        std::string main("\0\0\x73\0\0\x0d\0\0\0\0\0\0\0", 13);
        if (anySolid(headers)) main[3] = 0x08;
        sealRar4Header(main);
        scratch->append(main);
        for (std::size_t i = 0; i < headers.fileBlocks.size(); ++i) {
            const RarBlock &block = headers.fileBlocks[i];
            if (block.member < 0 || offsets.count(static_cast<std::size_t>(block.member))) continue;
            const RarMember &member = headers.members[static_cast<std::size_t>(block.member)];
            // Stored members are read without the decoder, encrypted ones not at all.
            if (member.stored || member.encrypted) continue;
            std::string header = readBlockHeader(files[block.volume].get(), block, volumes[block.volume]);
            uint64_t packed = 0;
            for (const DataSegment &segment : member.data) packed += segment.length;
            const uint32_t flags = (static_cast<uint8_t>(header[3]) | static_cast<uint8_t>(header[4]) << 8) & ~0x0003u;
            if (packed > UINT32_MAX && !(flags & 0x0100)) continue;  // cannot be told in this header
            putLe16(header, 3, flags);
            putLe32(header, 7, static_cast<uint32_t>(packed));
            if (flags & 0x0100) putLe32(header, 32, static_cast<uint32_t>(packed >> 32));
            putLe32(header, 16, member.crc);
            sealRar4Header(header);
            offsets.emplace(static_cast<std::size_t>(block.member), static_cast<int64_t>(scratch->size()));
            scratch->append(header);
            for (const DataSegment &segment : member.data)
                scratch->copy(files[segment.volume].get(), segment.offset, segment.length, volumes[segment.volume]);
        }
        std::string end("\0\0\x7b\x00\x40\x07\0", 7);
        sealRar4Header(end);
        scratch->append(end);
    }

    void read(std::size_t index, const RarMember &member, CheckedSink &sink) {
        const auto found = offsets.find(index);
        if (found == offsets.end() || !ar_parse_entry_at(archive, found->second) ||
            ar_entry_get_offset(archive) != found->second)
            throw memberError(MZ_ERROR_HEADER_BROKEN, member, "the decoder cannot read its header");
        std::vector<char> block(kBlock);
        for (uint64_t left = member.size; left > 0;) {
            const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(left, block.size()));
            if (!ar_entry_uncompress(archive, block.data(), want))
                throw memberError(MZ_ERROR_FILE_CRC, member,
                                  left == want ? "its data does not match its CRC" : "its data cannot be decoded");
            sink(block.data(), want);
            left -= want;
        }
    }
};

// RAR 5 compressed members through libarchive, in one pass that moves forward and starts again
// when a member before the last one read is wanted. A damaged archive is read from a clean copy
// of its sound file headers, so that a bad header costs only its own member.
struct RarDataReader::Rar5Decoder {
    std::optional<ScratchArchive> scratch;
    std::vector<std::string> paths;
    std::unique_ptr<libarchive::ArchiveReader> reader;
    std::size_t position = 0;  // the member index the reader stands at (+1), 0 before the first

    Rar5Decoder(const std::vector<std::string> &volumes, const RarArchive &headers) : paths(volumes) {
        if (headers.damage.empty() || volumes.size() != 1) return;
        scratch.emplace();
        const plugin::UniqueFd file = openVolume(volumes.front());
        scratch->append(std::string("Rar!\x1a\x07\x01\x00", 8));
        if (headers.mainHeader) {
            scratch->copy(file.get(), headers.mainHeader->offset, headers.mainHeader->headerSize, volumes.front());
        } else {
            std::string body("\x01\x00", 2);                             // main header, no flags
            body += static_cast<char>(anySolid(headers) ? 0x04 : 0x00);  // archive flags: solid
            scratch->append(sealedRar5Header(body));
        }
        for (const RarBlock &block : headers.fileBlocks)
            scratch->copy(file.get(), block.offset, block.headerSize + block.dataSize, volumes.front());
        scratch->append(sealedRar5Header(std::string("\x05\x00\x00", 3)));  // end of archive
        paths = {scratch->path()};
    }

    void read(std::size_t index, const RarMember &member, CheckedSink &sink) {
        if (!reader || index + 1 <= position) {
            reader.reset();
            reader = std::make_unique<libarchive::ArchiveReader>(paths, libarchive::ReadFormats::Rar);
            position = 0;
        }
        try {
            for (;;) {
                if (!reader->next()) throw memberError(MZ_ERROR_HEADER_BROKEN, member, "the decoder does not find it");
                std::string name = reader->name();
                while (name.size() > 1 && name.back() == '/') name.pop_back();
                if (name == member.name) break;
            }
            position = index + 1;
            reader->readData([&sink](const void *data, std::size_t size, uint64_t) { sink(data, size); });
        } catch (const libarchive::ReadError &error) {
            reader.reset();
            throw memberError(error.code(), member, error.what());
        }
    }
};

RarDataReader::RarDataReader(const std::vector<std::string> &volumes, const RarArchive &archive)
    : volumes_(volumes), archive_(archive) {}

RarDataReader::~RarDataReader() = default;

int RarDataReader::sourceOf(std::size_t index) const {
    const RarMember &member = archive_.members[index];
    for (std::size_t i = index; i-- > 0;)
        if (archive_.members[i].name == member.linkTarget && archive_.members[i].kind == RarKind::File)
            return static_cast<int>(i);
    return -1;
}

void RarDataReader::read(std::size_t index, const DataSink &sink) {
    const RarMember &member = archive_.members.at(index);
    if (member.kind == RarKind::FileCopy || member.kind == RarKind::HardLink) {
        const int source = sourceOf(index);
        if (source < 0)
            throw memberError(MZ_ERROR_NOT_EXIST, member,
                              "it copies " + member.linkTarget + ", which is not in the archive");
        CheckedSink checked(member, sink);
        read(static_cast<std::size_t>(source), [&checked](const void *data, std::size_t size) { checked(data, size); });
        checked.finish(false);  // the source's own checksum was checked
        return;
    }
    if (const Undecodable why = undecodableReason(member, archive_.version); why.code != 0)
        throw memberError(why.code, member, why.reason);
    // A member cut off by the end of the archive is not decoded: nothing of it would be sound.
    if (member.damage) throw memberError(member.damage->code, member, member.damage->message);
    CheckedSink checked(member, sink);
    if (member.stored) {
        readStored(member, [&checked](const void *data, std::size_t size) { checked(data, size); });
    } else {
        try {
            if (archive_.version == 4 && !rar4_) rar4_ = std::make_unique<Rar4Decoder>(volumes_, archive_);
            if (archive_.version == 5 && !rar5_) rar5_ = std::make_unique<Rar5Decoder>(volumes_, archive_);
        } catch (const ArchiverError &error) {
            if (error.storageFull()) throw;
            throw memberError(error.code(), member, error.what());
        }
        if (rar4_) rar4_->read(index, member, checked);
        if (rar5_) rar5_->read(index, member, checked);
    }
    checked.finish(true);
}

void RarDataReader::readStored(const RarMember &member, const DataSink &sink) {
    std::vector<char> block(kBlock);
    std::map<std::size_t, plugin::UniqueFd> files;
    for (const DataSegment &segment : member.data) {
        auto file = files.find(segment.volume);
        if (file == files.end()) file = files.emplace(segment.volume, openVolume(volumes_[segment.volume])).first;
        for (uint64_t done = 0; done < segment.length;) {
            const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(segment.length - done, block.size()));
            const std::size_t got =
                readAt(file->second.get(), block.data(), want, segment.offset + done, volumes_[segment.volume]);
            if (got == 0) break;
            sink(block.data(), got);
            done += got;
        }
    }
}

}  // namespace mizuru::unrar32
