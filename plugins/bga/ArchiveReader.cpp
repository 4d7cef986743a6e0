/*
 * Reads a BGA archive as a chain of member headers, each followed by its data, and decodes the
 * members on several threads. Constructing a reader walks the chain once, filling the member list
 * and the damage list; names and payload CRCs are settled after that walk. In salvage mode the
 * walk searches for the next header behind damage, within a reading budget that all searches of
 * one reader share. Extraction then works from the finished list: workers decode, while the
 * calling thread opens sinks, reports progress and finishes members in the order given.
 */
#include "plugins/bga/ArchiveReader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>

#include "plugins/bga/WorkerPool.h"
#include "plugins/common/ExecutableStub.h"

namespace mizuru::bga {

namespace {

// A header's fixed part and, usually, its names come in one read.
constexpr std::size_t kHeaderRead = 4096;

// What candidate headers may read in vain while a header is searched for behind damage: names
// of up to 128 KiB make each candidate dear, and a file crowded with near-headers could
// otherwise keep the search reading for a long time.
constexpr uint64_t kSearchBudget = 64ull << 20;

std::string at(uint64_t offset) { return "offset " + std::to_string(offset); }

}  // namespace

ArchiveReader::ArchiveReader(const std::string &path, uint64_t start, ReadMode mode)
    : path_(path), searchBudget_(kSearchBudget) {
    fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd_ || ::fstat(fd_.get(), &st) != 0) {
        // Saved at once, because building the message below may itself change errno.
        const int error = errno;
        throw Error(ErrorKind::ArchiveOpen, path, std::string("cannot open the archive: ") + std::strerror(error));
    }
    if (!S_ISREG(st.st_mode)) throw Error(ErrorKind::ArchiveOpen, path, "not a regular file");
    size_ = static_cast<uint64_t>(st.st_size);
    // A start beyond the file is pulled back to its end, where the scan has nothing to read and
    // the reader ends up with no members and no error.
    start_ = std::min(start, size_);
    scan(start_, mode);
    decodeNames(members_);
    for (Member &member : members_) member.payloadCrc = readPayloadCrc(fd_.get(), member);
}

namespace {

// The member whose header starts at `offset`, or why no header stands there.
struct HeaderAt {
    std::optional<Member> member;
    // Stays as it is for a wrong checksum and for filler bytes; only a header cut off by the end
    // of the file replaces it.
    ErrorKind stop = ErrorKind::HeaderChecksum;
    std::string why;
    uint64_t bytesRead = 0;
};

// The offset must not lie beyond fileSize, since the unsigned difference between them limits the
// first read. The buffer belongs to the caller and only ever grows, so a run of headers can share
// it.
HeaderAt readHeaderAt(int fd, uint64_t offset, uint64_t fileSize, const std::string &path,
                      std::vector<uint8_t> &buffer) {
    buffer.resize(std::max(buffer.size(), kHeaderRead));
    const std::size_t got = readAt(fd, offset, buffer.data(), std::min<uint64_t>(kHeaderRead, fileSize - offset), path);
    std::size_t length = header::kFixedSize;
    if (got >= length) {
        length += header::nameLength(buffer.data());
        if (length > buffer.size()) buffer.resize(length);
        // A second read is needed only for names that did not fit the first one. A header that
        // would run past the end is not read further; it is reported as truncated below.
        if (length > got && offset + length <= fileSize)
            readAt(fd, offset + got, buffer.data() + got, length - got, path);
    }
    HeaderAt result;
    // The cost charged to a search: at least the length the header claims, even if its tail was
    // never fetched.
    result.bytesRead = std::max<uint64_t>(got, length);
    if (got < header::kFixedSize || offset + length > fileSize) {
        result.stop = ErrorKind::Truncated;
        result.why = "the archive ends inside the member header at " + at(offset);
    } else if (!header::checksumMatches(buffer.data(), length)) {
        // This test comes before parsing, so the fields are looked at only once the whole header,
        // names included, has matched its checksum.
        result.why = "no member header at " + at(offset) + " (its checksum does not match)";
    } else if (const header::Fields fields = header::parse(buffer.data(), length); header::describesNothing(fields)) {
        result.why = "no member header at " + at(offset) + " (no method and no name: filler bytes)";
    } else {
        // Decoded as UTF-8 for now; decodeNames decodes all the names together.
        result.member = memberFromHeader(fields, offset, length, plugin::NameEncoding::Utf8);
    }
    return result;
}

}  // namespace

void ArchiveReader::scan(uint64_t start, ReadMode mode) {
    const bool salvage = mode == ReadMode::Salvage;
    std::vector<uint8_t> buffer;
    for (uint64_t offset = start; offset < size_;) {
        HeaderAt found = readHeaderAt(fd_.get(), offset, size_, path_, buffer);
        if (!found.member) {
            // Without a first member the file is rejected even in salvage mode, so no search is
            // spent on a file that may be something else.
            if (members_.empty()) throw Error(ErrorKind::NotArchive, path_, "not a BGA archive: " + found.why);
            const std::optional<uint64_t> next = salvage ? findHeaderFrom(offset + 1) : std::nullopt;
            // The damage is recorded whether or not reading can go on. Without salvage the reader
            // still keeps the members found before it.
            damage_.emplace_back(found.stop, path_, found.why + (next ? "; reading went on at " + at(*next) : ""));
            if (!next) return;
            offset = *next;
            continue;
        }
        Member &member = *found.member;
        const bool pastEnd = member.endOffset() > size_;
        // A problem already set when the header was turned into a member is kept, as it is the
        // earlier cause.
        if (pastEnd && !member.problem)
            member.problem = Error(ErrorKind::Truncated, member.name, "the archive ends inside the member's data");
        offset = member.endOffset();
        // Taken before the move below, after which the member must not be used.
        const uint64_t dataOffset = member.dataOffset;
        members_.push_back(std::move(member));
        if (pastEnd) {
            // The file was cut, or the size is wrong and another header follows the data.
            const std::optional<uint64_t> next = salvage ? findHeaderFrom(dataOffset) : std::nullopt;
            // The cut member stays in the list with its problem set, so this way out adds nothing
            // to the damage list.
            if (!next) return;
            offset = *next;
        }
    }
}

// Looks for a method tag four bytes into each position and does the full header check only on a
// hit. Once the budget is spent, later searches return nullopt at once.
std::optional<uint64_t> ArchiveReader::findHeaderFrom(uint64_t from) {
    // A candidate has a known method's tag after its 4-byte checksum.
    constexpr std::size_t kChunk = 64 * 1024, kTagEnd = 8;
    std::vector<uint8_t> chunk(kChunk), header;
    for (uint64_t base = from; base + kTagEnd <= size_ && searchBudget_ > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(kChunk, size_ - base));
        const std::size_t got = readAt(fd_.get(), base, chunk.data(), n, path_);
        for (std::size_t i = 0; i + kTagEnd <= got; ++i) {
            // The fourth byte of the second tag is a NUL, so the comparison has to be by length
            // and not as a string.
            if (std::memcmp(chunk.data() + i + 4, "GZIP", 4) != 0 && std::memcmp(chunk.data() + i + 4, "BZ2\0", 4) != 0)
                continue;
            const HeaderAt found = readHeaderAt(fd_.get(), base + i, size_, path_, header);
            if (found.member) return base + i;
            // Stops at 0 because the unsigned budget would wrap: with 3000 left, a failed
            // candidate of 4096 bytes leaves 0. A candidate that proves to be a header costs
            // nothing.
            searchBudget_ = found.bytesRead >= searchBudget_ ? 0 : searchBudget_ - found.bytesRead;
            if (searchBudget_ == 0) return std::nullopt;
        }
        if (got < n || base + got >= size_) break;
        // After a full chunk of 65536 bytes the last position tried is 65528, so the base moves on
        // by 65529. The chunks overlap by 7 bytes, and a tag across the boundary is still seen
        // whole.
        base += got - kTagEnd + 1;  // the next chunk starts with the positions not tried yet
    }
    return std::nullopt;
}

void ArchiveReader::extract(const Member &member, ByteSink &sink, const DecodeProgress &progress) const {
    // A member known to be bad fails before the sink receives a byte.
    if (member.problem) throw *member.problem;
    if (member.isDirectory) return;
    decodePayload(fd_.get(), member, sink, progress);
}

// Copies header and data unchanged, at most 1 MiB at a time. The member's problem is not
// consulted: only bytes absent from the file stop the copy, and the blocks before them have been
// written by then.
void ArchiveReader::copyRaw(const Member &member, OutputFile &out) const {
    std::vector<uint8_t> buffer(std::min<uint64_t>(member.endOffset() - member.headerOffset, 1 << 20));
    for (uint64_t offset = member.headerOffset; offset < member.endOffset();) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<uint64_t>(buffer.size(), member.endOffset() - offset));
        if (readAt(fd_.get(), offset, buffer.data(), want, member.name) < want)
            throw Error(ErrorKind::Truncated, member.name, "the archive ends inside the member's data");
        out.write(buffer.data(), want);
        offset += want;
    }
}

namespace {

// The first member of the archive that begins at `start`, when it looks right (a known method
// whose data begins as that method's streams do, inside the file).
bool firstMemberLooksRight(int fd, uint64_t start, uint64_t fileSize, const std::string &path) {
    // Also keeps the size subtraction in readHeaderAt from wrapping.
    if (start >= fileSize) return false;
    std::vector<uint8_t> buffer;
    const HeaderAt first = readHeaderAt(fd, start, fileSize, path, buffer);
    // The order matters: the payload is examined only for a member that was read and lies wholly
    // inside the file.
    return first.member && first.member->endOffset() <= fileSize && payloadLooksRight(fd, *first.member);
}

// The file opened for reading with its size, or a closed descriptor when it is no regular,
// non-empty file.
plugin::UniqueFd openRegular(const std::string &path, uint64_t &size) {
    // The size is set only on success, so callers must test the descriptor before using it.
    plugin::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return {};
    size = static_cast<uint64_t>(st.st_size);
    return fd;
}

// Gives the length of a leading ELF program when a plausible member follows it. The result 0
// covers both a file with no such program and a program with no archive behind it.
uint64_t startIn(int fd, uint64_t size, const std::string &path) {
    const uint64_t program = plugin::elfImageLength(fd, size);
    return program > 0 && firstMemberLooksRight(fd, program, size, path) ? program : 0;
}

}  // namespace

// A failure also gives 0, so the result alone does not say that the file is an archive;
// looksLikeArchive answers that.
uint64_t findArchiveStart(const std::string &path) {
    try {
        uint64_t size = 0;
        const plugin::UniqueFd fd = openRegular(path, size);
        return fd ? startIn(fd.get(), size, path) : 0;
    } catch (...) {
        return 0;
    }
}

bool looksLikeArchive(const std::string &path) {
    try {
        uint64_t size = 0;
        const plugin::UniqueFd fd = openRegular(path, size);
        return fd && firstMemberLooksRight(fd.get(), startIn(fd.get(), size, path), size, path);
    } catch (...) {
        return false;
    }
}

namespace {

// Shared by the in-flight queue and the worker's task, so it lives until both have let go. The
// member it points to belongs to the caller's list and must outlive the extraction.
struct ExtractJob {
    const Member *member = nullptr;
    std::size_t index = 0;
    std::unique_ptr<ByteSink> sink;
    // Under the Completion's lock:
    bool done = false;
    // The decoder's latest count, overwritten each time; the waiting thread may miss values in
    // between.
    uint64_t decoded = 0;
    std::exception_ptr error;
};

}  // namespace

// Keeps at most as many jobs in flight as there are threads and waits for the oldest one. With 4
// threads, the fifth member is not opened until the first is finished, even if the second to
// fourth are done. Bad members and directories queue as well, which keeps the calls to finish in
// list order.
void extractMembers(const ArchiveReader &reader, const std::vector<const Member *> &members, ExtractHandler &handler,
                    const ExtractOptions &options) {
    const unsigned threads = options.threads ? options.threads : defaultThreads();
    const Progress &progress = options.progress;
    std::atomic<bool> stop{false};
    Completion completion;
    std::deque<std::shared_ptr<ExtractJob>> inFlight;
    WorkerPool pool(threads);  // declared last: joined before the jobs and flags go

    auto report = [&](Stage stage, const ExtractJob &job, uint64_t done) {
        if (!progress) return;
        ProgressEvent event{stage, job.index, job.member->name, job.member->originalSize, done};
        // Thrown on the calling thread, so it leaves through the catch block below, which tells
        // the workers to stop.
        if (!progress(event)) throw Error(ErrorKind::Cancelled, job.member->name, "cancelled");
    };

    try {
        std::size_t next = 0;
        while (next < members.size() || !inFlight.empty()) {
            while (next < members.size() && inFlight.size() < threads) {
                auto job = std::make_shared<ExtractJob>();
                job->member = members[next];
                job->index = next++;
                const Member &m = *job->member;
                if (m.problem) {
                    // Such a member gets no Begin event and no sink; finish receives a null sink
                    // with this error.
                    job->error = std::make_exception_ptr(*m.problem);
                    job->done = true;
                } else {
                    report(Stage::Begin, *job, 0);
                    job->sink = handler.open(m);
                    // A handler declines a member by returning no sink; finish is then not called
                    // for it.
                    if (!job->sink) continue;
                    if (m.isDirectory) {
                        job->done = true;
                    } else {
                        // The job is captured by value to share ownership. The references stay
                        // valid because the pool is joined before the objects they name are
                        // destroyed.
                        pool.submit([job, &reader, &stop, &completion] {
                            std::exception_ptr error;
                            try {
                                reader.extract(*job->member, *job->sink, [&](uint64_t done) {
                                    if (stop) return false;
                                    completion.signal([&] { job->decoded = done; });
                                    return true;
                                });
                            } catch (...) {
                                // Carried over to the calling thread, since an exception must not
                                // escape the worker's task.
                                error = std::current_exception();
                            }
                            // Error and done change together under the lock, so a waiter that sees
                            // the job done also sees why it failed.
                            completion.signal([&] {
                                job->error = error;
                                job->done = true;
                            });
                        });
                    }
                }
                inFlight.push_back(std::move(job));
            }
            // Reached when the handler declined all the remaining members; the outer condition
            // then ends the loop.
            if (inFlight.empty()) continue;

            const std::shared_ptr<ExtractJob> head = inFlight.front();
            uint64_t reported = 0;
            for (;;) {
                bool done = false;
                uint64_t decoded = 0;
                // Both values are copied out under the lock, so the progress callback can run
                // without holding up the workers.
                completion.waitUntil([&] {
                    done = head->done;
                    decoded = head->decoded;
                    return done || (progress && decoded != reported);
                });
                // The last count of a member done comes too, unless it failed.
                if (done && (head->error || decoded == reported)) break;
                // Counts that arrive while the callback runs are merged: after 100, signals of 200
                // and 300 may give one event of 300. A final count not yet reported is sent before
                // the loop ends.
                if (decoded != reported) report(Stage::InProcess, *head, decoded);
                reported = decoded;
                if (done) break;
            }
            inFlight.pop_front();
            // A failure is handed to the handler and not thrown here, so the other members go on
            // unless the handler throws.
            handler.finish(*head->member, std::move(head->sink), head->error);
        }
    } catch (...) {
        // Set before the pool is joined during unwinding, so that running decoders are told to
        // stop at their next progress call.
        stop = true;
        throw;
    }
}

// Decodes every member into a sink that discards the data. The result lists member failures in
// archive order, then the damage found while the headers were read.
std::vector<Error> checkArchive(const ArchiveReader &reader, const ExtractOptions &options) {
    class Checker : public ExtractHandler {
    public:
        std::unique_ptr<ByteSink> open(const Member &) override { return std::make_unique<NullSink>(); }
        void finish(const Member &, std::unique_ptr<ByteSink>, std::exception_ptr error) override {
            if (!error) return;
            try {
                std::rethrow_exception(error);
            } catch (const Error &e) {
                // Cancelling is no fault of the archive, so it ends the check. Exceptions of other
                // types are not caught here and end it too.
                if (e.kind() == ErrorKind::Cancelled) throw;
                failures.push_back(e);
            }
        }
        std::vector<Error> failures;
    } checker;
    std::vector<const Member *> all;
    for (const Member &m : reader.members()) all.push_back(&m);
    extractMembers(reader, all, checker, options);
    checker.failures.insert(checker.failures.end(), reader.damage().begin(), reader.damage().end());
    return checker.failures;
}

}  // namespace mizuru::bga
