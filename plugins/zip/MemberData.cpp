/*
 * Turns a member's packed bytes into checked data along two routes. On the first, decodesWhole
 * picks the member, readCompressed fetches its bytes and decodeWhole unpacks them in one call. On
 * the second, a MemberStream keeps position_ and left_ as its cursor over the packed bytes, and
 * read() fills the caller's buffer through the branch for the method. Both routes end in
 * checkResult, and failures to read, decode or match leave as ZipError.
 */
#include "plugins/zip/MemberData.h"

#include <algorithm>
#include <cstring>

#include "mizuru/arcapi.h"
#include "plugins/zip/Bzip2Library.h"

namespace mizuru::zip::detail {

namespace {

constexpr std::size_t kStreamInput = 256 * 1024;

[[noreturn]] void throwCut(const MemberInfo &member, const std::string &path) {
    throw ZipError(MZ_ERROR_HEADER_BROKEN, "cannot extract " + member.name + ": " + path + " ends inside its data");
}

[[noreturn]] void throwBadData(const MemberInfo &member) {
    throw ZipError(MZ_ERROR_HUFFMAN_CODE, "cannot extract " + member.name + ": the compressed data is broken");
}

// Data that decodes to another size than the header says is damaged data, as a CRC error is.
void checkResult(const MemberInfo &member, uint64_t size, uint32_t crc) {
    if (size != member.size) {
        throw ZipError(MZ_ERROR_FILE_CRC, "cannot extract " + member.name + ": the data decodes to " +
                                              std::to_string(size) + " bytes, not " + std::to_string(member.size));
    }
    if (crc != member.crc) throw ZipError(MZ_ERROR_FILE_CRC, "cannot extract " + member.name + ": CRC error");
}

// Must agree with the branches in the MemberStream constructor. Its last branch takes whatever
// remains as Implode, so a method added here without a branch of its own would go to the wrong
// decoder.
bool isSupportedMethod(uint16_t method) {
    switch (method) {
        case kStored:
        case kShrink:
        case kImplode:
        case kDeflate:
        case kDeflate64:
        case kBzip2: return true;
        default: return false;
    }
}

}  // namespace

// A stored member that claims 5000 bytes but has 300 packed counts as 300; a deflate member with
// the same numbers counts as 5000.
uint64_t admittedSize(const MemberInfo &member) {
    return member.method == kStored ? std::min(member.size, member.compressedSize) : member.size;
}

// At the limit, 16 MiB is 1024 such blocks, so deflate adds at most 5120 bytes; the 16384 extra
// bytes allowed for the packed size cover that.
bool decodesWhole(const MemberInfo &member) {
    // Deflate grows data it cannot shrink by at most 5 bytes a 16 KiB block.
    return !member.encrypted && (member.method == kStored || member.method == kDeflate) &&
           member.size <= kWholeMemberLimit && member.compressedSize <= kWholeMemberLimit + kWholeMemberLimit / 1024;
}

// The buffer is sized from the directory before anything is read, so decodesWhole must hold first:
// it bounds the allocation at 16 MiB plus 16 KiB.
void readCompressed(const ZipDirectory &archive, const MemberInfo &member, plugin::ByteBuffer &out) {
    const uint64_t at = archive.readableDataOffset(member.index);
    out.resize(static_cast<std::size_t>(member.compressedSize));
    if (!archive.readAt(at, out.data(), out.size())) throwCut(member, archive.path());
}

void decodeWhole(const MemberInfo &member, const plugin::ByteBuffer &compressed, libdeflate_decompressor *decompressor,
                 plugin::ByteBuffer &out) {
    if (member.method == kStored) {
        out.assign(compressed.begin(), compressed.end());
    } else {
        out.resize(static_cast<std::size_t>(member.size));
        std::size_t produced = 0;
        // The output has room for exactly member.size bytes, so surplus data shows up as
        // insufficient space. Because `produced` is passed, a shorter result still counts as
        // success: 90 bytes where 100 were promised shrink `out` to 90, and checkResult then
        // refuses them.
        switch (libdeflate_deflate_decompress(decompressor, compressed.data(), compressed.size(), out.data(),
                                              out.size(), &produced)) {
            case LIBDEFLATE_SUCCESS: out.resize(produced); break;
            case LIBDEFLATE_INSUFFICIENT_SPACE:
                throw ZipError(MZ_ERROR_FILE_CRC, "cannot extract " + member.name + ": the data decodes to more than " +
                                                      std::to_string(member.size) + " bytes");
            default: throwBadData(member);
        }
    }
    checkResult(member, out.size(), static_cast<uint32_t>(libdeflate_crc32(0, out.data(), out.size())));
}

// Both arguments are kept as references, so the archive and the member must outlive the stream.
MemberStream::MemberStream(const ZipDirectory &archive, const MemberInfo &member) : archive_(archive), member_(member) {
    if (member.encrypted) {
        throw ZipError(MZ_ERROR_PASSWORD_FILE, "cannot extract " + member.name + ": it is encrypted");
    }
    if (!isSupportedMethod(member.method)) {
        throw ZipError(MZ_ERROR_METHOD, "cannot extract " + member.name + ": compression method " +
                                            std::to_string(member.method) + " is not supported");
    }
    position_ = archive.readableDataOffset(member.index);
    left_ = member.compressedSize;
    // The buffer is no larger than the data needs: a member of 1000 packed bytes gets 1000, not
    // 256 KiB.
    input_.resize(static_cast<std::size_t>(std::min<uint64_t>(left_, kStreamInput)));
    if (member.method == kDeflate) {
        // Negative window bits select raw deflate. Zip members carry no zlib header or trailer,
        // and inflate would reject the data if it expected them.
        if (inflateInit2(&inflater_, -MAX_WBITS) != Z_OK)
            throw ZipError(MZ_ERROR_ENOUGH_MEMORY, "cannot set up inflate");
        decoding_ = true;
    } else if (member.method == kBzip2) {
        bzip2_ = &bzip2Library(member.name);
        if (bzip2_->decompressInit(&bunzipper_, 0, 0) != BZ_OK)
            throw ZipError(MZ_ERROR_ENOUGH_MEMORY, "cannot set up bzip2");
        decoding_ = true;
    } else if (member.method != kStored) {
        // The decoder pulls its input through this function, which moves the same cursor as
        // readInput and returns 0 once left_ is used up. It captures `this`, which stays valid
        // because a MemberStream can be neither copied nor moved.
        ByteSource source = [this](unsigned char *buffer, std::size_t size) {
            const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(left_, size));
            if (n > 0 && !archive_.readAt(position_, buffer, n)) throwCut(member_, archive_.path());
            position_ += n;
            left_ -= n;
            return n;
        };
        if (member.method == kDeflate64) {
            decoder_ = makeDeflate64Decoder(std::move(source));
        } else if (member.method == kShrink) {
            decoder_ = makeShrinkDecoder(std::move(source), member.size);
        } else {
            decoder_ = makeImplodeDecoder(std::move(source), member.size, archive.entry(member.index).flags);
        }
    }
}

MemberStream::~MemberStream() {
    // Stored members and those with a decoder_ have no library state to release, and bzip2_ is
    // null for them.
    if (!decoding_) return;
    if (member_.method == kDeflate)
        inflateEnd(&inflater_);
    else
        bzip2_->decompressEnd(&bunzipper_);
}

// Refills input_ from its start and advances the cursor. The library must have consumed the
// previous contents by then, as they are overwritten. Returns 0 when no packed bytes are left.
std::size_t MemberStream::readInput() {
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(left_, input_.size()));
    if (n > 0 && !archive_.readAt(position_, input_.data(), n)) throwCut(member_, archive_.path());
    position_ += n;
    left_ -= n;
    return n;
}

std::size_t MemberStream::inflateInto(unsigned char *out, std::size_t size) {
    inflater_.next_out = out;
    // zlib counts in 32 bits, so one call yields at most 1 GiB. A request for 3 GiB returns a
    // shorter count and the next read() goes on from there.
    inflater_.avail_out = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
    while (inflater_.avail_out > 0) {
        // Input that inflate has not consumed stays in input_ from one call to the next, so it is
        // refilled only when empty.
        if (inflater_.avail_in == 0) {
            inflater_.next_in = input_.data();
            inflater_.avail_in = static_cast<uInt>(readInput());
        }
        const int rc = inflate(&inflater_, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            ended_ = true;
            break;
        }
        if (rc != Z_OK) throwBadData(member_);  // Z_BUF_ERROR too: the data is cut short
    }
    return static_cast<std::size_t>(inflater_.next_out - out);
}

std::size_t MemberStream::bunzipInto(unsigned char *out, std::size_t size) {
    bunzipper_.next_out = reinterpret_cast<char *>(out);
    bunzipper_.avail_out = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
    while (bunzipper_.avail_out > 0) {
        // Running out of packed bytes is no error yet, since the library may still hold decoded
        // data to hand out.
        if (bunzipper_.avail_in == 0 && left_ > 0) {
            bunzipper_.next_in = reinterpret_cast<char *>(input_.data());
            bunzipper_.avail_in = static_cast<unsigned>(readInput());
        }
        // Remembered so that the check below can tell whether this call produced anything; libbz2
        // answers BZ_OK even when it makes no progress for lack of input.
        const unsigned room = bunzipper_.avail_out;
        const int rc = bzip2_->decompress(&bunzipper_);
        if (rc == BZ_STREAM_END) {
            ended_ = true;
            break;
        }
        if (rc != BZ_OK) throwBadData(member_);
        // Nothing left to read and nothing more came out: the stream is cut short.
        if (bunzipper_.avail_in == 0 && left_ == 0 && bunzipper_.avail_out == room) throwBadData(member_);
    }
    return static_cast<std::size_t>(reinterpret_cast<unsigned char *>(bunzipper_.next_out) - out);
}

std::size_t MemberStream::decodeInto(unsigned char *out, std::size_t size) {
    try {
        const std::size_t produced = decoder_->read(out, size);
        // Only an empty result marks the end here, so the final check runs one read() later than
        // for a stored member, which ends with its last byte.
        ended_ = produced == 0;
        return produced;
    } catch (const CorruptData &) {
        throwBadData(member_);
    }
}

std::size_t MemberStream::read(void *buffer, std::size_t size) {
    // An empty request must stop here: decodeInto would take its 0 bytes for the end of the data,
    // and the size check would fail on a good member.
    if (ended_ || size == 0) return 0;
    auto *out = static_cast<unsigned char *>(buffer);
    std::size_t produced = 0;
    if (member_.method == kDeflate) {
        produced = inflateInto(out, size);
    } else if (member_.method == kBzip2) {
        produced = bunzipInto(out, size);
    } else if (decoder_) {
        produced = decodeInto(out, size);
    } else {
        // Stored: the compressed bytes are the data.
        produced = static_cast<std::size_t>(std::min<uint64_t>(left_, size));
        if (produced > 0 && !archive_.readAt(position_, out, produced)) throwCut(member_, archive_.path());
        position_ += produced;
        left_ -= produced;
        ended_ = left_ == 0;
    }
    // The CRC runs on from the previous call, so the pieces give the same value as the whole data
    // at once.
    crc_ = static_cast<uint32_t>(libdeflate_crc32(crc_, out, produced));
    produced_ += produced;
    // Excess output fails at once instead of at the end: a member listed with 100 bytes that has
    // produced 150 throws in that call. Too little output can be judged only when the stream has
    // ended.
    if (produced_ > member_.size || ended_) checkResult(member_, produced_, crc_);
    return produced;
}

}  // namespace mizuru::zip::detail
