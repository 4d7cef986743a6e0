#include "plugins/libarchive/Reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "plugins/common/ExecutableStub.h"
#include "plugins/common/FileSystem.h"
#include "plugins/common/NameConversion.h"
#include "plugins/common/UniqueFd.h"

namespace mizuru::libarchive {

using plugin::ArchiverError;

namespace {

// libarchive keeps a format errno and a free-text message; the text is the only place that says
// what went wrong, so the code is chosen from the words it uses.
int32_t codeOf(struct archive *archive) {
    const int error = archive_errno(archive);
    const char *text = archive_error_string(archive);
    const std::string_view message = text ? text : "";
    struct Rule {
        std::string_view words;
        int32_t code;
    };
    static constexpr Rule rules[] = {
        {"ncrypt", MZ_ERROR_PASSWORD_FILE},  // "RAR encryption support unavailable."
        {"solid", MZ_ERROR_FILE_STYLE},      // "RAR solid archive support unavailable."
        {"Truncated", MZ_ERROR_EOF},        {"truncated", MZ_ERROR_EOF},
        {"Premature end", MZ_ERROR_EOF},    {"CRC", MZ_ERROR_FILE_CRC},
        {"checksum", MZ_ERROR_HEADER_CRC},  {"Unrecognized archive format", MZ_ERROR_NOT_ARC_FILE},
        {"Unsupported", MZ_ERROR_METHOD},   {"nsupported", MZ_ERROR_METHOD},
        {"Huffman", MZ_ERROR_HUFFMAN_CODE},
    };
    for (const Rule &rule : rules)
        if (message.find(rule.words) != std::string_view::npos) return rule.code;
    if (error == ENOENT) return MZ_ERROR_NOT_FIND_ARC_FILE;
    if (error == ENOMEM) return MZ_ERROR_ENOUGH_MEMORY;
    if (error == EACCES || error == EPERM) return MZ_ERROR_ARC_FILE_OPEN;
    if (error == EIO) return MZ_ERROR_CANNOT_READ;
    return MZ_ERROR_HEADER_BROKEN;
}

// The name a lone compressed file's member takes: the archive's file name without its
// compression suffix ("notes.txt.gz" -> "notes.txt").
std::string loneMemberName(const std::string &archivePath) {
    std::string name = plugin::lastComponent(archivePath);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name.empty() ? "data" : name;
}

void enableFormats(struct archive *archive, ReadFormats formats) {
    if (formats == ReadFormats::Rar) {
        archive_read_support_format_rar(archive);
        archive_read_support_format_rar5(archive);
        return;
    }
    archive_read_support_format_tar(archive);
    archive_read_support_format_raw(archive);
    // The compressions libarchive decodes itself; never the ones it would hand to an outside
    // program.
    archive_read_support_filter_gzip(archive);
    archive_read_support_filter_bzip2(archive);
    archive_read_support_filter_compress(archive);
    archive_read_support_filter_xz(archive);
    archive_read_support_filter_lzma(archive);
    archive_read_support_filter_lzip(archive);
    archive_read_support_filter_zstd(archive);
    archive_read_support_filter_lz4(archive);
}

}  // namespace

Utf8Locale::Utf8Locale() {
    utf8_ = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8_) previous_ = ::uselocale(utf8_);
}

Utf8Locale::~Utf8Locale() {
    if (!utf8_) return;
    ::uselocale(previous_);
    ::freelocale(utf8_);
}

ReadError errorOf(struct archive *archive, const std::string &what) {
    const char *text = archive_error_string(archive);
    return ReadError(codeOf(archive), what + ": " + (text ? text : "unknown error"));
}

std::string decodedPath(const char *bytes, ReadFormats formats, bool &converted) {
    if (bytes == nullptr) {
        converted = false;
        return "";
    }
    plugin::DecodedName decoded = formats == ReadFormats::TarFamily
                                      ? plugin::decodeArchiveName(bytes, plugin::NameEncoding::Bytes)
                                      : plugin::decodeArchiveName(bytes);
    converted = decoded.converted;
    return std::move(decoded.text);
}

// The file from `start` on, handed to libarchive through read callbacks: libarchive's tar
// reader looks for its archive at the start of the stream only.
struct ArchiveReader::TailSource {
    plugin::UniqueFd fd;
    uint64_t start = 0;
    std::vector<char> buffer = std::vector<char>(128 * 1024);

    static la_ssize_t read(struct archive *archive, void *data, const void **block) {
        auto *self = static_cast<TailSource *>(data);
        for (;;) {
            const ssize_t got = ::read(self->fd.get(), self->buffer.data(), self->buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) archive_set_error(archive, errno, "cannot read the archive");
            *block = self->buffer.data();
            return got;
        }
    }
    static la_int64_t seek(struct archive *archive, void *data, la_int64_t offset, int whence) {
        auto *self = static_cast<TailSource *>(data);
        const off_t base = whence == SEEK_SET ? static_cast<off_t>(self->start) : 0;
        const off_t at = ::lseek(self->fd.get(), base + static_cast<off_t>(offset), whence);
        if (at < 0 || static_cast<uint64_t>(at) < self->start) {
            archive_set_error(archive, errno ? errno : EINVAL, "cannot seek in the archive");
            return ARCHIVE_FATAL;
        }
        return static_cast<la_int64_t>(static_cast<uint64_t>(at) - self->start);
    }
    static la_int64_t skip(struct archive *archive, void *data, la_int64_t request) {
        auto *self = static_cast<TailSource *>(data);
        if (::lseek(self->fd.get(), static_cast<off_t>(request), SEEK_CUR) < 0) {
            archive_set_error(archive, errno, "cannot skip in the archive");
            return ARCHIVE_FATAL;
        }
        return request;
    }
};

namespace {

// Where a tar-family archive begins in `path`: after one of our self-extracting programs, or 0.
uint64_t startAfterProgram(const std::string &path) {
    const plugin::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    char head[4] = {};
    if (::pread(fd.get(), head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) ||
        plugin::programKindOf(head, sizeof head) != plugin::ProgramKind::Elf)
        return 0;
    const uint64_t end = plugin::elfImageLength(fd.get(), size);
    return end < size ? end : 0;
}

}  // namespace

ArchiveReader::ArchiveReader(const std::vector<std::string> &volumes, ReadFormats formats)
    : volumes_(volumes), formats_(formats) {
    if (volumes_.empty()) throw ArchiverError(MZ_ERROR_NOT_FILENAME, "no archive named");
    struct stat info {};
    if (::stat(volumes_.front().c_str(), &info) != 0)
        throw ArchiverError(errno == ENOENT ? MZ_ERROR_NOT_FIND_ARC_FILE : MZ_ERROR_ARC_FILE_OPEN,
                            plugin::errnoMessage("cannot open archive", volumes_.front(), errno));
    if (S_ISDIR(info.st_mode))
        throw ArchiverError(MZ_ERROR_NOT_ARC_FILE, "not an archive but a directory: " + volumes_.front());
    archive_ = archive_read_new();
    if (!archive_) throw ArchiverError(MZ_ERROR_ENOUGH_MEMORY, "out of memory");
    enableFormats(archive_, formats);
    const uint64_t start =
        formats == ReadFormats::TarFamily && volumes_.size() == 1 ? startAfterProgram(volumes_.front()) : 0;
    int opened = ARCHIVE_FATAL;
    if (start > 0) {
        tail_ = std::make_unique<TailSource>();
        tail_->fd.reset(::open(volumes_.front().c_str(), O_RDONLY | O_CLOEXEC));
        tail_->start = start;
        if (tail_->fd && ::lseek(tail_->fd.get(), static_cast<off_t>(start), SEEK_SET) >= 0) {
            archive_read_set_seek_callback(archive_, &TailSource::seek);
            opened = archive_read_open2(archive_, tail_.get(), nullptr, &TailSource::read, &TailSource::skip, nullptr);
        } else {
            archive_set_error(archive_, errno, "cannot open the archive");
        }
    } else {
        std::vector<const char *> names;
        for (const std::string &volume : volumes_) names.push_back(volume.c_str());
        names.push_back(nullptr);
        opened = archive_read_open_filenames(archive_, names.data(), 128 * 1024);
    }
    if (opened != ARCHIVE_OK) {
        ReadError error = errorOf(archive_, "cannot open " + volumes_.front());
        archive_read_free(archive_);
        throw error;
    }
}

ArchiveReader::~ArchiveReader() { archive_read_free(archive_); }

bool ArchiveReader::next() {
    const int result = archive_read_next_header(archive_, &entry_);
    if (result == ARCHIVE_EOF) return false;
    if (result < ARCHIVE_WARN) {
        if (count_ == 0 && archive_format(archive_) == 0)
            throw ReadError(MZ_ERROR_NOT_ARC_FILE, "not an archive of this library's type: " + archivePath());
        if (count_ < expectedNames_.size()) throw errorOf(archive_, "cannot read " + expectedNames_[count_]);
        throw errorOf(archive_, count_ == 0 ? "cannot read the first member" : "cannot read the member after " + name_);
    }
    if (count_ == 0 && archive_format(archive_) == ARCHIVE_FORMAT_RAW) {
        // Without a compression filter the raw reader takes any file; only a compressed one
        // counts as a lone compressed member.
        if (archive_filter_count(archive_) <= 1)
            throw ReadError(MZ_ERROR_NOT_ARC_FILE, "neither a tar archive nor a compressed file: " + archivePath());
        lone_ = true;
    }
    ++count_;
    if (lone_) {
        name_ = loneMemberName(archivePath());
        nameConverted_ = true;
    } else {
        name_ = decodedPath(archive_entry_pathname(entry_), formats_, nameConverted_);
    }
    return true;
}

std::string ArchiveReader::linkTarget() const {
    const char *target = archive_entry_symlink(entry_);
    if (!target) target = archive_entry_hardlink(entry_);
    bool converted = true;
    return target ? decodedPath(target, formats_, converted) : std::string();
}

void ArchiveReader::skipData() {
    if (archive_read_data_skip(archive_) < ARCHIVE_WARN) throw errorOf(archive_, "cannot read " + name_);
}

uint64_t ArchiveReader::compressedBytes() const noexcept {
    const la_int64_t bytes = archive_filter_bytes(archive_, -1);
    return bytes > 0 ? static_cast<uint64_t>(bytes) : 0;
}

uint64_t ArchiveReader::uncompressedBytes() const noexcept {
    const la_int64_t bytes = archive_filter_bytes(archive_, 0);
    return bytes > 0 ? static_cast<uint64_t>(bytes) : 0;
}

std::string ArchiveReader::compressionName() const {
    if (archive_filter_count(archive_) <= 1) return "";
    const char *name = archive_filter_name(archive_, 0);
    return name ? name : "";
}

}  // namespace mizuru::libarchive
