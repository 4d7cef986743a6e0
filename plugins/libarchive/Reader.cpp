#include "plugins/libarchive/Reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <zlib.h>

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

void enableFilters(struct archive *archive);

void enableFormats(struct archive *archive, ReadFormats formats) {
    if (formats == ReadFormats::Rar) {
        archive_read_support_format_rar(archive);
        archive_read_support_format_rar5(archive);
        return;
    }
    archive_read_support_format_tar(archive);
    archive_read_support_format_raw(archive);
    enableFilters(archive);
}

// The compressions libarchive decodes itself; never the ones it would hand to an outside
// program.
void enableFilters(struct archive *archive) {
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

// The decompressed stream of a compressed tar, handed to the tar reader block by block.
class ArchiveReader::Decoder {
public:
    virtual ~Decoder() = default;
    // Points `block` at the next decompressed bytes and returns how many; 0 at the end of the
    // stream, whose checks have then passed. Throws ReadError.
    virtual std::size_t read(const void **block) = 0;
    // The compression's short name ("gzip", "bzip2", ...) and the compressed bytes read so far.
    virtual std::string name() const = 0;
    virtual uint64_t compressedBytes() const = 0;
    // The first decompressed bytes (up to a tar header's 512), for telling a damaged tar from
    // a lone compressed file.
    const std::string &head() const noexcept { return head_; }

protected:
    void keepHead(const void *data, std::size_t size) {
        const std::size_t room = 512 - std::min<std::size_t>(head_.size(), 512);
        head_.append(static_cast<const char *>(data), std::min(room, size));
    }

private:
    std::string head_;
};

// gzip through zlib, which checks each member's CRC-32 and length in its trailer (libarchive's
// own gzip reader leaves them unchecked). Members may follow each other; zero bytes after the
// last (a tar's padding) are allowed, anything else is damage.
class ArchiveReader::GzipDecoder : public Decoder {
public:
    GzipDecoder(plugin::UniqueFd fd, const std::string &path) : fd_(std::move(fd)), path_(path) {
        if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK)
            throw ArchiverError(MZ_ERROR_ENOUGH_MEMORY, "cannot start the gzip decoder");
    }
    ~GzipDecoder() override { inflateEnd(&stream_); }

    std::size_t read(const void **block) override {
        *block = output_.data();
        if (failed_) throw *failed_;
        if (finished_) return 0;
        stream_.next_out = output_.data();
        stream_.avail_out = static_cast<uInt>(output_.size());
        try {
            while (stream_.avail_out == output_.size()) {
                if (stream_.avail_in == 0 && !fill()) throw ReadError(MZ_ERROR_EOF, "the gzip data ends early");
                const int result = inflate(&stream_, Z_NO_FLUSH);
                if (result == Z_STREAM_END) {
                    if (!nextMember()) {
                        finished_ = true;
                        break;
                    }
                } else if (result != Z_OK && !(result == Z_BUF_ERROR && stream_.avail_in == 0)) {
                    throw ReadError(MZ_ERROR_FILE_CRC, std::string("the gzip data is damaged (") +
                                                           (stream_.msg ? stream_.msg : "zlib error") + ")");
                }
            }
        } catch (const ReadError &error) {
            // The bytes decoded before the damage still go out: the members they hold come out,
            // and the damage is reported where the reader next asks for more.
            if (stream_.avail_out == output_.size()) throw;
            failed_ = error;
        }
        const std::size_t produced = output_.size() - stream_.avail_out;
        keepHead(output_.data(), produced);
        return produced;
    }
    std::string name() const override { return "gzip"; }
    uint64_t compressedBytes() const override { return consumed_ - stream_.avail_in; }

private:
    // Reads more compressed bytes; false at the end of the file.
    bool fill() {
        for (;;) {
            const ssize_t got = ::read(fd_.get(), input_.data(), input_.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw ReadError(MZ_ERROR_CANNOT_READ, plugin::errnoMessage("cannot read", path_, errno));
            stream_.next_in = input_.data();
            stream_.avail_in = static_cast<uInt>(got);
            consumed_ += static_cast<uint64_t>(got);
            return got > 0;
        }
    }
    // After a member's trailer: true when another member follows, false at the end.
    bool nextMember() {
        for (;;) {
            while (stream_.avail_in > 0 && stream_.next_in[0] == 0 && !zerosSeen_.empty()) {
                ++stream_.next_in;
                --stream_.avail_in;
            }
            if (stream_.avail_in == 0 && !fill()) return false;
            if (!zerosSeen_.empty()) {
                if (stream_.next_in[0] == 0) continue;
                throw ReadError(MZ_ERROR_HEADER_BROKEN, "data follows the end of the gzip stream");
            }
            if (stream_.next_in[0] == 0x1f) {
                if (inflateReset(&stream_) != Z_OK) throw ArchiverError(MZ_ERROR_UNEXPECTED, "inflateReset");
                return true;
            }
            if (stream_.next_in[0] != 0)
                throw ReadError(MZ_ERROR_HEADER_BROKEN, "data follows the end of the gzip stream");
            zerosSeen_ = "0";
        }
    }

    plugin::UniqueFd fd_;
    std::string path_;
    z_stream stream_{};
    std::vector<unsigned char> input_ = std::vector<unsigned char>(128 * 1024);
    std::vector<unsigned char> output_ = std::vector<unsigned char>(128 * 1024);
    uint64_t consumed_ = 0;
    bool finished_ = false;
    std::optional<ReadError> failed_;
    std::string zerosSeen_;  // non-empty once the padding of zeros after the last member began
};

// Every other compression through libarchive's own filters (bzip2, compress, xz, lzma, lzip,
// zstd, lz4), read as one raw stream: reading it to its end makes the filter check what the
// format keeps (bzip2's stream CRC, xz's check).
class ArchiveReader::FilterDecoder : public Decoder {
public:
    FilterDecoder(struct archive *archive, std::unique_ptr<TailSource> source)
        : archive_(archive), source_(std::move(source)) {}
    ~FilterDecoder() override { archive_read_free(archive_); }

    std::size_t read(const void **block) override {
        for (;;) {
            std::size_t size = 0;
            la_int64_t offset = 0;
            const int result = archive_read_data_block(archive_, block, &size, &offset);
            if (result == ARCHIVE_EOF) return 0;
            if (result < ARCHIVE_WARN) throw errorOf(archive_, "the " + name() + " data is damaged");
            if (size == 0) continue;
            keepHead(*block, size);
            return size;
        }
    }
    std::string name() const override {
        const char *name = archive_filter_name(archive_, 0);
        return name ? name : "";
    }
    uint64_t compressedBytes() const override {
        const la_int64_t bytes = archive_filter_bytes(archive_, -1);
        return bytes > 0 ? static_cast<uint64_t>(bytes) : 0;
    }

private:
    struct archive *archive_;
    std::unique_ptr<TailSource> source_;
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
    if (formats == ReadFormats::TarFamily && volumes_.size() == 1 && openDecoded(start)) {
        archive_read_free(archive_);
        archive_ = archive_read_new();
        if (!archive_) throw ArchiverError(MZ_ERROR_ENOUGH_MEMORY, "out of memory");
        archive_read_support_format_tar(archive_);
        archive_read_support_format_raw(archive_);
        opened = archive_read_open(archive_, this, nullptr, &ArchiveReader::readDecoded, nullptr);
    } else if (start > 0) {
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
        ReadError error = failure("cannot open " + volumes_.front());
        archive_read_free(archive_);
        throw error;
    }
}

ArchiveReader::~ArchiveReader() { archive_read_free(archive_); }

bool ArchiveReader::next() {
    int result = archive_read_next_header(archive_, &entry_);
    // A tar header whose checksum fails in the middle: libarchive passes over it block by block
    // to the next header that reads; the members behind it are still whole.
    const bool tar = (archive_format(archive_) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR;
    if (result == ARCHIVE_RETRY && tar) {
        damage_.push_back(failure(count_ == 0 ? "a damaged header at the start, passed over"
                                              : "a damaged header after " + name_ + ", passed over"));
        while (result == ARCHIVE_RETRY) result = archive_read_next_header(archive_, &entry_);
    }
    if (result == ARCHIVE_EOF) {
        drainDecoder();
        return false;
    }
    if (result < ARCHIVE_WARN) {
        if (count_ == 0 && archive_format(archive_) == 0)
            throw ReadError(MZ_ERROR_NOT_ARC_FILE, "not an archive of this library's type: " + archivePath());
        if (count_ < expectedNames_.size()) throw failure("cannot read " + expectedNames_[count_]);
        throw failure(count_ == 0 ? "cannot read the first member" : "cannot read the member after " + name_);
    }
    if (count_ == 0 && archive_format(archive_) == ARCHIVE_FORMAT_RAW) {
        // Without a compression filter the raw reader takes any file; only a compressed one
        // counts as a lone compressed member.
        if (!decoder_ && archive_filter_count(archive_) <= 1)
            throw ReadError(MZ_ERROR_NOT_ARC_FILE, "neither a tar archive nor a compressed file: " + archivePath());
        // A tar whose first header is damaged is not a lone file: its data would come out as
        // one file of garbage.
        if (decoder_) {
            if (decoder_->head().size() >= 263 && decoder_->head().compare(257, 5, "ustar") == 0)
                throw ReadError(MZ_ERROR_HEADER_BROKEN,
                                archivePath() + ": the first header of the tar inside is damaged");
        }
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
    if (archive_read_data_skip(archive_) < ARCHIVE_WARN) throw failure("cannot read " + name_);
}

bool ArchiveReader::openDecoded(uint64_t start) {
    plugin::UniqueFd fd(::open(volumes_.front().c_str(), O_RDONLY | O_CLOEXEC));
    unsigned char magic[2] = {};
    if (!fd || ::pread(fd.get(), magic, sizeof magic, static_cast<off_t>(start)) != 2 ||
        ::lseek(fd.get(), static_cast<off_t>(start), SEEK_SET) < 0)
        return false;
    if (magic[0] == 0x1f && magic[1] == 0x8b) {
        decoder_ = std::make_unique<GzipDecoder>(std::move(fd), volumes_.front());
        return true;
    }
    // Any other compression libarchive knows: its filters under the raw reader.
    struct archive *filter = archive_read_new();
    if (!filter) throw ArchiverError(MZ_ERROR_ENOUGH_MEMORY, "out of memory");
    archive_read_support_format_raw(filter);
    enableFilters(filter);
    auto source = std::make_unique<TailSource>();
    source->fd = std::move(fd);
    source->start = start;
    struct archive_entry *entry = nullptr;
    if (archive_read_open2(filter, source.get(), nullptr, &TailSource::read, &TailSource::skip, nullptr) !=
            ARCHIVE_OK ||
        archive_filter_count(filter) <= 1 || archive_read_next_header(filter, &entry) != ARCHIVE_OK) {
        // Not compressed (or not readable so: the tar reader says why).
        archive_read_free(filter);
        return false;
    }
    decoder_ = std::make_unique<FilterDecoder>(filter, std::move(source));
    return true;
}

la_ssize_t ArchiveReader::readDecoded(struct archive *archive, void *data, const void **block) {
    auto *self = static_cast<ArchiveReader *>(data);
    try {
        return static_cast<la_ssize_t>(self->decoder_->read(block));
    } catch (const ReadError &error) {
        self->decoderError_ = error;
    } catch (const ArchiverError &error) {
        self->decoderError_ = ReadError(error.code(), error.what());
    } catch (const std::bad_alloc &) {
        self->decoderError_ = ReadError(MZ_ERROR_ENOUGH_MEMORY, "out of memory");
    }
    archive_set_error(archive, EIO, "%s", self->decoderError_->what());
    return -1;
}

ReadError ArchiveReader::failure(const std::string &what) const {
    if (decoderError_) return ReadError(decoderError_->code(), what + ": " + decoderError_->what());
    return errorOf(archive_, what);
}

void ArchiveReader::drainDecoder() {
    if (!decoder_ || decoderError_) return;
    const void *block = nullptr;
    try {
        while (decoder_->read(&block) > 0) {}
    } catch (const ReadError &error) {
        decoderError_ = error;
        throw failure("cannot read " + archivePath() + " to its end");
    }
}

uint64_t ArchiveReader::compressedBytes() const noexcept {
    if (decoder_) return decoder_->compressedBytes();
    const la_int64_t bytes = archive_filter_bytes(archive_, -1);
    return bytes > 0 ? static_cast<uint64_t>(bytes) : 0;
}

uint64_t ArchiveReader::uncompressedBytes() const noexcept {
    const la_int64_t bytes = archive_filter_bytes(archive_, 0);
    return bytes > 0 ? static_cast<uint64_t>(bytes) : 0;
}

std::string ArchiveReader::compressionName() const {
    if (decoder_) return decoder_->name();
    if (archive_filter_count(archive_) <= 1) return "";
    const char *name = archive_filter_name(archive_, 0);
    return name ? name : "";
}

}  // namespace mizuru::libarchive
