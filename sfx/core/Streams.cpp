/*
 * Supplies the pull-style byte sources that archive readers stack on each other: a file range at
 * the bottom, a decompressor over it, and helpers that read, skip or copy through the common
 * Source interface. A call to read may return fewer bytes than asked, and 0 means the end, so
 * callers that need a fixed amount go through readExact or skipBytes. Each source moves forward
 * only; going back means building a new one. The sources borrow their descriptor or input, which
 * must outlive them.
 */
#include "sfx/core/Streams.h"

#include <bzlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "mizuru/arcapi.h"
#include "plugins/common/ArchiverError.h"

namespace mizuru::sfx {

using plugin::ArchiverError;

plugin::UniqueFd openForReading(const std::string &path, uint64_t &size) {
    plugin::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0)
        throw ArchiverError(MZ_ERROR_ARC_FILE_OPEN, "cannot open " + path + ": " + std::strerror(errno));
    size = static_cast<uint64_t>(info.st_size);
    return fd;
}

uint32_t copyExactly(Source &source, DataSink &sink, uint64_t size, const std::string &what) {
    std::vector<char> buffer(256 * 1024);
    uLong crc = crc32_z(0, nullptr, 0);
    uint64_t total = 0;
    while (const std::size_t got = source.read(buffer.data(), buffer.size())) {
        total += got;
        // The surplus chunk is dropped before it is written, so the sink never gets more than
        // `size` bytes. With a stated size of 10 and chunks of 8 and 5, it receives 8 and then the
        // call throws. Bytes already delivered stay with the sink when that happens.
        if (total > size) break;
        crc = crc32_z(crc, reinterpret_cast<const Bytef *>(buffer.data()), got);
        sink.write(buffer.data(), got);
    }
    if (total != size) throw ArchiverError(MZ_ERROR_FILE_CRC, "the data of " + what + " does not have its stated size");
    return static_cast<uint32_t>(crc);
}

// Repeats short reads until the request is filled. On false, the front of `data` may already have
// been overwritten and those bytes are gone from the source.
bool readExact(Source &source, void *data, std::size_t size) {
    auto *bytes = static_cast<char *>(data);
    while (size > 0) {
        const std::size_t got = source.read(bytes, size);
        if (got == 0) return false;
        bytes += got;
        size -= got;
    }
    return true;
}

bool skipBytes(Source &source, uint64_t size) {
    char buffer[64 * 1024];
    while (size > 0) {
        const std::size_t got = source.read(buffer, static_cast<std::size_t>(std::min<uint64_t>(size, sizeof buffer)));
        if (got == 0) return false;
        size -= got;
    }
    return true;
}

FileRange::FileRange(int fd, uint64_t offset, uint64_t size, std::string what)
    : fd_(fd), position_(offset), left_(size), what_(std::move(what)) {}

// Returns 0 only when the range is used up or nothing was asked for. A file that ends before the
// range does is an error, so a truncated archive is not mistaken for a normal end. pread leaves
// the descriptor's own offset alone, which lets several ranges share one descriptor.
std::size_t FileRange::read(void *data, std::size_t size) {
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(size, left_));
    if (want == 0) return 0;
    for (;;) {
        const ssize_t got = ::pread(fd_, data, want, static_cast<off_t>(position_));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw ArchiverError(MZ_ERROR_CANNOT_READ, "cannot read " + what_ + ": " + std::strerror(errno));
        if (got == 0) throw ArchiverError(MZ_ERROR_EOF, "the archive ends inside " + what_);
        position_ += static_cast<uint64_t>(got);
        left_ -= static_cast<uint64_t>(got);
        return static_cast<std::size_t>(got);
    }
}

// Holds one zlib or libbz2 decoder and the input buffer in front of it. Bytes from inPos to inEnd
// have been read but not yet consumed; they survive a change of stream, which is how a following
// member is found.
struct Decompressor::State {
    Source &input;
    Compression compression;
    bool manyStreams;
    std::string what;
    std::vector<unsigned char> in = std::vector<unsigned char>(64 * 1024);
    std::size_t inPos = 0, inEnd = 0;
    bool inputEnded = false;
    bool finished = false;
    z_stream zip{};
    bz_stream bz{};
    bool open = false;

    State(Source &source, Compression c, bool many, std::string name)
        : input(source), compression(c), manyStreams(many), what(std::move(name)) {
        start();
    }
    ~State() { stop(); }

    void start() {
        if (compression == Compression::Bzip2) {
            bz = bz_stream{};
            if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) throw std::bad_alloc();
        } else {
            zip = z_stream{};
            // Window bits of 31 make zlib expect a gzip header and trailer and check them; -15
            // means raw deflate with neither, so no check value is verified for it.
            if (inflateInit2(&zip, compression == Compression::Gzip ? 15 + 16 : -15) != Z_OK) throw std::bad_alloc();
        }
        open = true;
    }
    // `open` makes this harmless to repeat. If start() throws between two streams, the destructor
    // then does not end the same decoder twice.
    void stop() {
        if (!open) return;
        if (compression == Compression::Bzip2)
            BZ2_bzDecompressEnd(&bz);
        else
            inflateEnd(&zip);
        open = false;
    }

    // Makes input available; false when the input has ended.
    bool fill() {
        // Refills only when the buffer is empty, so unread bytes are not overwritten. The end is
        // remembered, and the input is not asked again after it has returned 0.
        if (inPos < inEnd) return true;
        if (inputEnded) return false;
        inPos = 0;
        inEnd = input.read(in.data(), in.size());
        if (inEnd == 0) inputEnded = true;
        return inEnd > 0;
    }

    [[noreturn]] void corrupt(const char *detail) {
        const std::string text = detail ? detail : "";
        // zlib's message for a wrong CRC or length contains "check", which selects the CRC error.
        // The bzip2 texts passed in below do not contain it and so count as damaged data.
        const bool checkValue = text.find("check") != std::string::npos;
        throw ArchiverError(checkValue ? MZ_ERROR_FILE_CRC : MZ_ERROR_HUFFMAN_CODE,
                            (checkValue ? "the data of " : "damaged compressed data in ") + what +
                                (checkValue ? " does not match its CRC" : "") +
                                (text.empty() ? "" : " (" + text + ")"));
    }

    // One stream has ended: read on when another follows and we take many.
    bool nextStream() {
        if (!manyStreams || !fill()) return false;
        const unsigned char first = in[inPos];
        // Only the first byte is looked at, and it is not consumed. Anything else, such as zero
        // padding after a gzip member, ends the output without an error and stays in the buffer.
        const bool another = compression == Compression::Bzip2 ? first == 'B' : first == 0x1F;
        if (!another) return false;
        stop();
        start();
        return true;
    }

    std::size_t read(unsigned char *out, std::size_t size) {
        std::size_t produced = 0;
        while (produced < size && !finished) {
            // Having no input does not end the loop, because the decoder may still hold output
            // that did not fit into the caller's buffer earlier.
            const bool haveInput = fill();
            const std::size_t before = inEnd - inPos;
            int status;
            std::size_t made;
            if (compression == Compression::Bzip2) {
                bz.next_in = reinterpret_cast<char *>(in.data() + inPos);
                bz.avail_in = static_cast<unsigned>(before);
                bz.next_out = reinterpret_cast<char *>(out + produced);
                bz.avail_out = static_cast<unsigned>(size - produced);
                status = BZ2_bzDecompress(&bz);
                inPos += before - bz.avail_in;
                made = size - produced - bz.avail_out;
                if (status == BZ_DATA_ERROR) corrupt("bzip2 data or CRC error");
                if (status == BZ_DATA_ERROR_MAGIC) corrupt("not bzip2 data");
                if (status == BZ_MEM_ERROR) throw std::bad_alloc();
                if (status != BZ_OK && status != BZ_STREAM_END) corrupt("bzip2 error");
                // Mapped to zlib's codes so that the handling below serves both libraries.
                status = status == BZ_STREAM_END ? Z_STREAM_END : Z_OK;
            } else {
                zip.next_in = in.data() + inPos;
                zip.avail_in = static_cast<uInt>(before);
                zip.next_out = out + produced;
                zip.avail_out = static_cast<uInt>(size - produced);
                status = inflate(&zip, Z_NO_FLUSH);
                inPos += before - zip.avail_in;
                made = size - produced - zip.avail_out;
                if (status == Z_DATA_ERROR || status == Z_NEED_DICT) corrupt(zip.msg);
                if (status == Z_MEM_ERROR) throw std::bad_alloc();
            }
            produced += made;
            if (status == Z_STREAM_END) {
                if (!nextStream()) finished = true;
                continue;
            }
            // Without input, output or progress the stream has been cut short. Testing all three
            // lets the decoder first give out what it still holds.
            if (made == 0 && before == inEnd - inPos && !haveInput)
                throw ArchiverError(MZ_ERROR_EOF, "the archive ends inside the compressed data of " + what);
        }
        return produced;
    }
};

Decompressor::Decompressor(Source &input, Compression compression, bool manyStreams, std::string what)
    : state_(std::make_unique<State>(input, compression, manyStreams, std::move(what))) {}

Decompressor::~Decompressor() = default;

std::size_t Decompressor::read(void *data, std::size_t size) {
    return state_->read(static_cast<unsigned char *>(data), size);
}

// fill() may read a new block to find out, but leaves it in the buffer, so asking twice gives the
// same answer.
bool Decompressor::trailingInput() { return state_->fill(); }

LzwDecoder::LzwDecoder(Source &input, std::string what) : input_(input), what_(std::move(what)) {
    unsigned char header[3];
    if (!readExact(input_, header, sizeof header) || header[0] != 0x1F || header[1] != 0x9D)
        throw ArchiverError(MZ_ERROR_NOT_ARC_FILE, what_ + " is not in the compress format");
    maxBits_ = header[2] & 0x1F;
    blockMode_ = (header[2] & 0x80) != 0;
    if (maxBits_ < 9 || maxBits_ > 16) corrupt();
    // In block mode code 256 is the reset signal, so the first free table entry is 257.
    freeEntry_ = blockMode_ ? 257 : 256;
}

void LzwDecoder::corrupt() const {
    throw ArchiverError(MZ_ERROR_FILE_CRC, "the compressed data of " + what_ + " is damaged");
}

int LzwDecoder::nextCode() {
    for (;;) {
        // Codes are packed from the lowest bit up. At most 15 bits are waiting when a byte is
        // added, so 32 bits are ample.
        while (bitsAvailable_ < bits_) {
            unsigned char byte = 0;
            if (input_.read(&byte, 1) == 0) return -1;
            bitBuffer_ |= static_cast<uint32_t>(byte) << bitsAvailable_;
            bitsAvailable_ += 8;
            ++bytesInSection_;
        }
        const int code = static_cast<int>(bitBuffer_ & ((1u << bits_) - 1));
        bitBuffer_ >>= bits_;
        bitsAvailable_ -= bits_;
        if (code != 256 || !blockMode_) return code;
        // A reset: compress wrote its codes in groups of `bits_` bytes and passes over the rest
        // of the group it was in.
        unsigned skip = (bits_ - bytesInSection_ % bits_) % bits_;
        bitBuffer_ = 0;
        bitsAvailable_ = 0;
        for (unsigned char byte = 0; skip > 0; --skip)
            if (input_.read(&byte, 1) == 0) return -1;
        bytesInSection_ = 0;
        bits_ = 9;
        freeEntry_ = 257;
        oldCode_ = -1;
    }
}

// A code unfolds from its last byte to its first, so the bytes go on the `pending_` stack and are
// taken from its top. Whatever does not fit waits there for the next call.
std::size_t LzwDecoder::read(void *data, std::size_t size) {
    auto *out = static_cast<uint8_t *>(data);
    std::size_t done = 0;
    while (done < size) {
        if (!pending_.empty()) {
            while (done < size && !pending_.empty()) {
                out[done++] = pending_.back();
                pending_.pop_back();
            }
            continue;
        }
        if (ended_) break;
        int code = nextCode();
        if (code < 0) {
            ended_ = true;
            break;
        }
        if (oldCode_ < 0) {
            if (code > 255) corrupt();
            oldCode_ = code;
            finalChar_ = static_cast<uint8_t>(code);
            pending_.push_back(finalChar_);
            continue;
        }
        const int incoming = code;
        // A code equal to the next free entry names the string about to be defined: the previous
        // string plus its own first byte. For "aaa" the codes are 97 and 257; the second arrives
        // while entry 257 is still free and yields "aa". A higher code cannot occur in valid data.
        if (code >= freeEntry_) {
            if (code > freeEntry_) corrupt();
            pending_.push_back(finalChar_);
            code = oldCode_;
        }
        // Each entry's prefix is a lower code than the entry itself, so the walk ends at a plain
        // byte.
        while (code > 255) {
            pending_.push_back(suffix_[static_cast<std::size_t>(code)]);
            code = prefix_[static_cast<std::size_t>(code)];
        }
        finalChar_ = static_cast<uint8_t>(code);
        pending_.push_back(finalChar_);
        if (freeEntry_ < (1 << maxBits_)) {
            prefix_[static_cast<std::size_t>(freeEntry_)] = static_cast<uint16_t>(oldCode_);
            suffix_[static_cast<std::size_t>(freeEntry_)] = finalChar_;
            ++freeEntry_;
        }
        oldCode_ = incoming;
        // A full table at this width: the codes grow by a bit.
        if (freeEntry_ > (1 << bits_) - 1 && bits_ < maxBits_) {
            ++bits_;
            bytesInSection_ = 0;
        }
    }
    return done;
}

}  // namespace mizuru::sfx
