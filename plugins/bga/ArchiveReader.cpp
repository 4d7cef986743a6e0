#include "plugins/bga/ArchiveReader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>

#include "plugins/bga/WorkerPool.h"

namespace mizuru::bga {

namespace {

// A header's fixed part and, usually, its names come in one read.
constexpr std::size_t kHeaderRead = 4096;

std::string at(uint64_t offset) { return "offset " + std::to_string(offset); }

}  // namespace

ArchiveReader::ArchiveReader(const std::string &path) : path_(path) {
    fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd_ || ::fstat(fd_.get(), &st) != 0) {
        const int error = errno;
        throw Error(ErrorKind::ArchiveOpen, path, std::string("cannot open the archive: ") + std::strerror(error));
    }
    if (!S_ISREG(st.st_mode)) throw Error(ErrorKind::ArchiveOpen, path, "not a regular file");
    size_ = static_cast<uint64_t>(st.st_size);
    scan();
    for (Member &member : members_) member.payloadCrc = readPayloadCrc(fd_.get(), member);
}

void ArchiveReader::scan() {
    std::vector<uint8_t> header(kHeaderRead);
    uint64_t offset = 0;
    while (offset < size_) {
        std::optional<ErrorKind> stop;
        std::string why;
        const std::size_t got = readAt(fd_.get(), offset, header.data(), std::min<uint64_t>(kHeaderRead, size_ - offset), path_);
        std::size_t length = header::kFixedSize;
        if (got >= length) {
            length += header::nameLength(header.data());
            if (length > header.size()) header.resize(length);
            if (length > got && offset + length <= size_)
                readAt(fd_.get(), offset + got, header.data() + got, length - got, path_);
        }
        if (got < header::kFixedSize || offset + length > size_) {
            stop = ErrorKind::Truncated;
            why = "the archive ends inside the member header at " + at(offset);
        } else if (!header::checksumMatches(header.data(), length)) {
            stop = ErrorKind::HeaderChecksum;
            why = "no member header at " + at(offset) + " (its checksum does not match)";
        }
        if (stop) {
            if (members_.empty()) throw Error(ErrorKind::NotArchive, path_, "not a BGA archive: " + why);
            trailingProblem_ = Error(*stop, path_, why);
            return;
        }
        Member member = memberFromHeader(header::parse(header.data(), length), offset, length);
        const bool pastEnd = member.endOffset() > size_;
        if (pastEnd && !member.problem)
            member.problem = Error(ErrorKind::Truncated, member.name, "the archive ends inside the member's data");
        offset = member.endOffset();
        members_.push_back(std::move(member));
        if (pastEnd) return;
    }
}

void ArchiveReader::extract(const Member &member, ByteSink &sink, const DecodeProgress &progress) const {
    if (member.problem) throw *member.problem;
    if (member.isDirectory) return;
    decodePayload(fd_.get(), member, sink, progress);
}

void ArchiveReader::copyRaw(const Member &member, OutputFile &out) const {
    std::vector<uint8_t> buffer(std::min<uint64_t>(member.endOffset() - member.headerOffset, 1 << 20));
    for (uint64_t offset = member.headerOffset; offset < member.endOffset();) {
        const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(buffer.size(), member.endOffset() - offset));
        if (readAt(fd_.get(), offset, buffer.data(), want, member.name) < want)
            throw Error(ErrorKind::Truncated, member.name, "the archive ends inside the member's data");
        out.write(buffer.data(), want);
        offset += want;
    }
}

bool looksLikeArchive(const std::string &path) {
    try {
        ArchiveReader reader(path);
        return !reader.members().empty() && payloadLooksRight(reader.fd(), reader.members().front());
    } catch (...) {
        return false;
    }
}

namespace {

struct ExtractJob {
    const Member *member = nullptr;
    std::size_t index = 0;
    std::unique_ptr<ByteSink> sink;
    // Under the Completion's lock:
    bool done = false;
    uint64_t decoded = 0;
    std::exception_ptr error;
};

}  // namespace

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
                    job->error = std::make_exception_ptr(*m.problem);
                    job->done = true;
                } else {
                    report(Stage::Begin, *job, 0);
                    job->sink = handler.open(m);
                    if (!job->sink) continue;
                    if (m.isDirectory) {
                        job->done = true;
                    } else {
                        pool.submit([job, &reader, &stop, &completion] {
                            std::exception_ptr error;
                            try {
                                reader.extract(*job->member, *job->sink, [&](uint64_t done) {
                                    if (stop) return false;
                                    completion.signal([&] { job->decoded = done; });
                                    return true;
                                });
                            } catch (...) {
                                error = std::current_exception();
                            }
                            completion.signal([&] {
                                job->error = error;
                                job->done = true;
                            });
                        });
                    }
                }
                inFlight.push_back(std::move(job));
            }
            if (inFlight.empty()) continue;

            const std::shared_ptr<ExtractJob> head = inFlight.front();
            uint64_t reported = 0;
            for (;;) {
                bool done = false;
                uint64_t decoded = 0;
                completion.waitUntil([&] {
                    done = head->done;
                    decoded = head->decoded;
                    return done || (progress && decoded != reported);
                });
                // The last count of a member done comes too, unless it failed.
                if (done && (head->error || decoded == reported)) break;
                if (decoded != reported) report(Stage::InProcess, *head, decoded);
                reported = decoded;
                if (done) break;
            }
            inFlight.pop_front();
            handler.finish(*head->member, std::move(head->sink), head->error);
        }
    } catch (...) {
        stop = true;
        throw;
    }
}

std::vector<Error> checkArchive(const ArchiveReader &reader, const ExtractOptions &options) {
    class Checker : public ExtractHandler {
    public:
        std::unique_ptr<ByteSink> open(const Member &) override { return std::make_unique<NullSink>(); }
        void finish(const Member &, std::unique_ptr<ByteSink>, std::exception_ptr error) override {
            if (!error) return;
            try {
                std::rethrow_exception(error);
            } catch (const Error &e) {
                if (e.kind() == ErrorKind::Cancelled) throw;
                failures.push_back(e);
            }
        }
        std::vector<Error> failures;
    } checker;
    std::vector<const Member *> all;
    for (const Member &m : reader.members()) all.push_back(&m);
    extractMembers(reader, all, checker, options);
    if (reader.trailingProblem()) checker.failures.push_back(*reader.trailingProblem());
    return checker.failures;
}

}  // namespace mizuru::bga
