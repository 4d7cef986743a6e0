// Extracting, extracting into memory, listing, checking, and the stub operations.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "mizuru/arcapi.h"
#include "plugins/common/Deflate.h"
#include "plugins/common/OrderedWork.h"
#include "plugins/zip/MemberData.h"
#include "plugins/zip/ZipDirectory.h"
#include "plugins/zip/ZipEngine.h"
#include "plugins/zip/ZipLayout.h"
#include "plugins/common/SafePath.h"

namespace mizuru::zip {

using namespace detail;

namespace {

constexpr size_t kBufferSize = 256 * 1024;
constexpr uint64_t kProgressStep = 1024 * 1024;
constexpr uint64_t kMaxLinkTarget = 4096;
constexpr uint32_t kDosReadOnly = 0x01;

bool isAllZero(const char *data, size_t size) {
    return size > 0 && data[0] == 0 && std::memcmp(data, data + 1, size - 1) == 0;
}

// Permission bits to give an extracted file: the Unix mode when the archive has one, else
// read-only or not from the DOS attribute.
std::optional<mode_t> modeOf(const MemberInfo &m, bool directory) {
    if (m.unixMode() != 0) return static_cast<mode_t>(m.unixMode() & 0777);
    if (directory) return std::nullopt;
    return (m.externalAttributes & kDosReadOnly) ? 0444 : 0644;
}

// A member's data decoded ahead of the extraction, by any thread.
struct DecodedMember {
    const MemberInfo *member = nullptr;
    bool whole = false;  // `data` holds it; else it is read as it is written
    plugin::ByteBuffer compressed;
    plugin::ByteBuffer data;
};

struct DecodeWorker {
    plugin::DeflateDecompressor decompressor = plugin::newDeflateDecompressor();
};

// Extracts the selected members in the order of the archive. The data of the members decoded
// whole is read and decoded ahead on up to two worker threads (a member a thread and one
// more at a time, so at most three members of up to 16 MiB are held, decoded and compressed);
// files, directories, links and progress are handled on the calling thread.
class Extractor {
public:
    Extractor(const ZipDirectory &zip, const std::string &destination, const ExtractOptions &options,
              const ProgressFn &progress)
        : zip_(zip),
          dest_(destination),
          options_(options),
          progress_(progress),
          buffer_(kBufferSize),
          guard_({zip.path()}, options.expansionLimit) {}

    OperationResult run(const MemberFilter &filter) {
        send(ProgressStage::Open, ProgressEvent{});
        if (zip_.damage().code != 0) result_.note(zip_.damage().code, zip_.damage().message);
        std::vector<const MemberInfo *> selected, withData;
        for (const auto &m : zip_.members()) {
            if (filter && !filter(m)) continue;
            selected.push_back(&m);
            if (!m.isDirectory && !m.isSymlink) withData.push_back(&m);
        }
        startDecoding(withData);
        for (const MemberInfo *m : selected) {
            try {
                extractMember(*m);
            } catch (const ZipError &e) {
                // One member's problem; the others are still extracted.
                if (e.code() == MZ_ERROR_USER_CANCEL || e.code() == MZ_ERROR_EXPANSION_LIMIT || e.storageFull()) throw;
                result_.note(e.code(), e.what());
            }
        }
        for (const auto &problem : dest_.createSymlinks()) result_.note(MZ_ERROR_UNSAFE_PATH, problem);
        // Deepest first, so that a directory's time is set after its children are written.
        std::sort(directories_.begin(), directories_.end(), [](const auto &a, const auto &b) {
            return std::count(a.first.begin(), a.first.end(), '/') > std::count(b.first.begin(), b.first.end(), '/');
        });
        for (const auto &[path, m] : directories_) {
            try {
                dest_.setDirectoryAttributes(path, modeOf(*m, true), m->mtime);
            } catch (const ZipError &e) {
                result_.note(e.code(), e.what());
            }
        }
        ProgressEvent end;
        end.destination = dest_.path();
        send(ProgressStage::End, end);
        if (result_.processed == 0 && result_.code == 0) result_.note(MZ_WARNING_NOTHING_DONE, "no member matched");
        return result_;
    }

private:
    void send(ProgressStage stage, ProgressEvent event) {
        if (!progress_) return;
        event.stage = stage;
        if (!progress_(event)) throw ZipError(MZ_ERROR_USER_CANCEL, "cancelled");
    }

    ProgressEvent eventFor(const MemberInfo &m, const std::string &path) const {
        ProgressEvent e;
        e.source = m.name;
        e.destination = path;
        e.size = m.size;
        e.compressedSize = m.compressedSize;
        e.crc = m.crc;
        e.mtime = m.mtime;
        e.hostSystem = m.hostSystem;
        e.externalAttributes = m.externalAttributes;
        return e;
    }

    void startDecoding(std::vector<const MemberInfo *> members) {
        std::size_t whole = 0;
        for (const MemberInfo *m : members) whole += decodesWhole(*m) ? 1 : 0;
        withData_ = std::move(members);
        // Two threads at most: they decode faster than the files are written, and each
        // holds a member of up to 16 MiB.
        const unsigned threads = plugin::workerCount(whole, 2);
        decoding_ = std::make_unique<Decoding>(
            threads, threads + 1,
            [this](DecodedMember &next) {
                if (nextToDecode_ == withData_.size()) return false;
                next.member = withData_[nextToDecode_++];
                next.whole = decodesWhole(*next.member);
                if (next.whole) readCompressed(zip_, *next.member, next.compressed);
                return true;
            },
            [](DecodedMember &next, DecodeWorker &worker) {
                if (next.whole) decodeWhole(*next.member, next.compressed, worker.decompressor.get(), next.data);
            },
            [] { return std::make_unique<DecodeWorker>(); });
    }

    void extractMember(const MemberInfo &m) {
        // The decoded data comes in the order of the members: take it whatever becomes of the
        // member, and say what went wrong in it only when the member is to be written.
        const DecodedMember *decoded = nullptr;
        std::exception_ptr failure;
        if (!m.isDirectory && !m.isSymlink) {
            try {
                decoded = decoding_->next();
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (!m.nameConverted) result_.note(MZ_WARNING_NAME_CONVERSION, "name kept as read: " + m.name);
        // A name kept as the bytes of a Unix file name may hold '\' as a character (the second
        // byte of a Shift_JIS one, say).
        const plugin::Separators separators = m.nameConverted || m.hostSystem != kHostUnix
                                                  ? plugin::Separators::SlashOrBackslash
                                                  : plugin::Separators::Unix;
        auto relative = plugin::safeRelativePath(m.name, separators);
        if (relative) {
            if (auto rootRemoved = plugin::rootRemovedNote(m.name, separators))
                result_.problems.push_back(*rootRemoved);
        }
        // A directory "./" (bsdtar writes one) names the destination itself: nothing to make.
        if (!relative && m.isDirectory && m.name.front() != '/' &&
            m.name.find_first_not_of("./") == std::string::npos && m.name.find("..") == std::string::npos) {
            result_.problems.push_back("nothing to do for " + m.name + ": it names the destination itself");
            return;
        }
        if (!relative) {
            result_.note(MZ_ERROR_UNSAFE_PATH, "refused, it would leave the destination: " + m.name);
            return;
        }
        if (m.isDirectory) {
            if (options_.junkPaths) return;
            dest_.makeDirectory(*relative);
            directories_.emplace_back(*relative, &m);
            result_.record("extracted: " + m.name);
            return;
        }
        if (options_.junkPaths) relative = relative->substr(relative->rfind('/') + 1);
        const auto rule =
            options_.overwrite == Overwrite::Always ? plugin::Overwrite::Always : plugin::Overwrite::Never;
        if (auto problem = dest_.claimFile(*relative, m.name, rule, m.mtime)) {
            result_.note(problem->code(), problem->what());
            return;
        }
        if (m.isSymlink) {
            dest_.addSymlink(*relative, readLinkTarget(m));
            result_.record("extracted: " + m.name);
            return;
        }
        std::string path = dest_.path() + "/" + *relative;
        send(ProgressStage::Begin, eventFor(m, path));
        if (failure) std::rethrow_exception(failure);
        guard_.admit(m.name, admittedSize(m));
        plugin::ExtractedFile out = dest_.createFile(*relative);
        copyData(m, *decoded, out, path);
        out.commit(modeOf(m, false), m.mtime);
        result_.record("extracted: " + m.name);
    }

    void copyData(const MemberInfo &m, const DecodedMember &decoded, plugin::ExtractedFile &out,
                  const std::string &path) {
        auto event = eventFor(m, path);
        uint64_t lastReported = 0;
        bool endsInHole = false;
        auto put = [&](const char *data, std::size_t n) {
            guard_.count(m.name, n);
            // Runs of zeros become holes: a sparse file packed elsewhere stays sparse here.
            endsInHole = isAllZero(data, n) && lseek(out.fd(), static_cast<off_t>(n), SEEK_CUR) >= 0;
            if (!endsInHole) out.write(data, n);
            event.done += n;
            if (event.done - lastReported >= kProgressStep) {
                lastReported = event.done;
                send(ProgressStage::InProcess, event);
            }
        };
        if (decoded.whole) {
            const auto *data = reinterpret_cast<const char *>(decoded.data.data());
            for (std::size_t at = 0; at < decoded.data.size(); at += kBufferSize) {
                put(data + at, std::min(kBufferSize, decoded.data.size() - at));
            }
        } else {
            readMember(m, [&](const char *data, std::size_t n) { put(data, n); });
        }
        if (endsInHole && ftruncate(out.fd(), static_cast<off_t>(event.done)) != 0) {
            throw plugin::fileError(MZ_ERROR_CANNOT_WRITE, "cannot write", path, errno);
        }
    }

    // Hands the member's data to `take` piece by piece.
    template <class Take>
    void readMember(const MemberInfo &m, Take take) {
        MemberStream stream(zip_, m);
        while (std::size_t n = stream.read(buffer_.data(), buffer_.size())) take(buffer_.data(), n);
    }

    std::string readLinkTarget(const MemberInfo &m) {
        if (m.size > kMaxLinkTarget) throw ZipError(MZ_ERROR_UNSAFE_PATH, "link target too long: " + m.name);
        std::string target;
        MemberStream reader(zip_, m);
        char chunk[512];
        while (size_t n = reader.read(chunk, sizeof chunk)) {
            target.append(chunk, n);
            if (target.size() > kMaxLinkTarget) throw ZipError(MZ_ERROR_UNSAFE_PATH, "link target too long: " + m.name);
        }
        return target;
    }

    using Decoding = plugin::OrderedWork<DecodedMember, DecodeWorker>;

    const ZipDirectory &zip_;
    std::vector<const MemberInfo *> withData_;  // the members with data, in order
    std::size_t nextToDecode_ = 0;
    plugin::Destination dest_;
    ExtractOptions options_;
    const ProgressFn &progress_;
    std::vector<char> buffer_;
    OperationResult result_;
    plugin::ExpansionGuard guard_;
    std::vector<std::pair<std::string, const MemberInfo *>> directories_;
    std::unique_ptr<Decoding> decoding_;  // last: its threads stop before the rest goes
};

}  // namespace

OperationResult extract(const std::string &archive, const std::string &destination, const ExtractOptions &options,
                        const MemberFilter &filter, const ProgressFn &progress) {
    const ZipDirectory zip(archive, Reading::Salvage);
    zip.requireSeparateMembers();
    return Extractor(zip, destination, options, progress).run(filter);
}

uint64_t extractToMemory(const std::string &archive, const MemberFilter &filter, void *buffer, uint64_t size,
                         const ProgressFn &progress, const plugin::ExpansionLimit &expansionLimit) {
    const ZipDirectory zip(archive, Reading::Salvage);
    zip.requireSeparateMembers();
    plugin::ExpansionGuard guard({archive}, expansionLimit);
    for (const auto &m : zip.members()) {
        if (m.isDirectory || (filter && !filter(m))) continue;
        if (progress) {
            ProgressEvent e;
            e.stage = ProgressStage::Begin;
            e.source = m.name;
            e.size = m.size;
            if (!progress(e)) throw ZipError(MZ_ERROR_USER_CANCEL, "cancelled");
        }
        guard.admit(m.name, std::min(admittedSize(m), size));
        MemberStream reader(zip, m);
        auto *out = static_cast<char *>(buffer);
        uint64_t written = 0;
        while (written < size) {
            size_t n = reader.read(out + written, static_cast<size_t>(std::min<uint64_t>(size - written, kBufferSize)));
            if (n == 0) return written;
            guard.count(m.name, n);
            written += n;
        }
        // The buffer is full: either the member ends here (the next read checks its CRC) or it is too big.
        char probe[1];
        if (reader.read(probe, 1) == 0) return written;
        throw ZipError(MZ_ERROR_BUFFER_TOO_SMALL,
                       m.name + " is larger than the buffer of " + std::to_string(size) + " bytes");
    }
    if (zip.damage().code != 0) {
        throw ZipError(zip.damage().code, "no such member among those that can be read: " + zip.damage().message);
    }
    throw ZipError(MZ_ERROR_NOT_FIND_FILE, "no such member in " + archive);
}

std::vector<MemberInfo> list(const std::string &archive, ArchiveDamage *damage) {
    ZipDirectory zip(archive, Reading::Salvage);
    if (damage != nullptr) *damage = zip.damage();
    return zip.members();
}

void check(const std::string &archive, CheckDepth depth) {
    // Member headers may differ from the central ones in harmless fields (bsdtar's "version
    // needed"); compare what matters.
    const ZipDirectory zip(archive, Reading::Salvage);
    if (zip.damage().code != 0) throw ZipError(zip.damage().code, zip.damage().message);
    if (depth == CheckDepth::Directory) return;
    auto where = locateCentralDirectory(archive);
    if (!where) throw ZipError(MZ_ERROR_HEADER_BROKEN, "the end records of " + archive + " do not add up");
    verifyLocalHeaders(archive, *where);
    zip.requireSeparateMembers();
    if (depth != CheckDepth::FullCrc) return;
    std::vector<char> buffer(kBufferSize);
    for (const auto &m : zip.members()) {
        if (m.isDirectory) continue;
        MemberStream stream(zip, m);
        while (stream.read(buffer.data(), buffer.size()) != 0) {}
    }
}

namespace {
CentralDirectoryLocation locateOrThrow(const std::string &archive) {
    struct stat st {};
    if (stat(archive.c_str(), &st) != 0) throw ZipError(MZ_ERROR_NOT_FIND_ARC_FILE, "archive not found: " + archive);
    auto where = locateCentralDirectory(archive);
    if (!where) throw ZipError(MZ_ERROR_NOT_ARC_FILE, "no ZIP archive found in " + archive);
    return *where;
}
}  // namespace

int64_t adjustOffsets(const std::string &archive) {
    auto where = locateOrThrow(archive);
    if (where.shift == 0) return 0;
    rewriteOffsets(archive, where, 0);
    return where.shift;
}

int64_t removeStub(const std::string &archive) {
    auto where = locateOrThrow(archive);
    uint64_t first = firstLocalHeader(archive, where);
    if (first == 0) return 0;
    rewriteOffsets(archive, where, first);
    return static_cast<int64_t>(first);
}

}  // namespace mizuru::zip
