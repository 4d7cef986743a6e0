// Reading BGA archives: the member list, extracting a member into a sink with its data checked,
// checking every member, and decoding many members at once on worker threads.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugins/bga/Member.h"
#include "plugins/bga/Payload.h"
#include "plugins/bga/Streams.h"
#include "plugins/common/UniqueFd.h"

namespace mizuru::bga {

// What ArchiveReader does where no member header stands.
enum class ReadMode {
    // Reading stops there: the archive ends (for rewriting an archive, which refuses damage).
    Strict,
    // The next header of a known method with a matching checksum is searched for behind it and
    // reading goes on there: for listing and extracting every member that can still be read.
    Salvage,
};

// An archive opened for reading. Every header is read when it opens. Reading is lenient: a
// member whose header names an unknown method or header type is listed with its problem and the
// next member is read after its data; where no header with a matching checksum stands, reading
// stops (or, salvaging, goes on at the next header found) and damage() says why. An empty file
// is an empty archive. Extracting is safe from several threads at once (positional reads).
class ArchiveReader {
public:
    // Throws Error: ArchiveOpen (cannot open or read), NotArchive (the file does not begin with
    // a member header). The archive begins at `start` (after a self-extracting program, whose
    // length the caller knows).
    explicit ArchiveReader(const std::string &path, uint64_t start = 0, ReadMode mode = ReadMode::Strict);

    const std::string &path() const noexcept { return path_; }
    uint64_t fileSize() const noexcept { return size_; }
    // Where the archive begins in the file: 0, or the length of the program before it.
    uint64_t start() const noexcept { return start_; }
    const std::vector<Member> &members() const noexcept { return members_; }
    // Every place where no member header stands (HeaderChecksum: bytes that are no header;
    // Truncated: the file ends inside a header), in order; salvaging, the message says where
    // reading went on. Empty when the members fill the file.
    const std::vector<Error> &damage() const noexcept { return damage_; }
    // The first of them, or std::nullopt.
    std::optional<Error> trailingProblem() const {
        return damage_.empty() ? std::nullopt : std::optional<Error>(damage_.front());
    }
    int fd() const noexcept { return fd_.get(); }

    // Decodes a member into `sink` and checks it (see decodePayload); a directory writes
    // nothing. Throws the member's problem, if it has one.
    void extract(const Member &member, ByteSink &sink, const DecodeProgress &progress = {}) const;

    // Copies a member's header and data, exactly as they stand, to `out`.
    void copyRaw(const Member &member, OutputFile &out) const;

private:
    void scan(uint64_t start, ReadMode mode);
    // Where the next header of a known method with a matching checksum starts at or after
    // `from`, if any, within what is left of the search budget.
    std::optional<uint64_t> findHeaderFrom(uint64_t from);

    std::string path_;
    plugin::UniqueFd fd_;
    uint64_t size_ = 0;
    uint64_t start_ = 0;
    std::vector<Member> members_;
    std::vector<Error> damage_;
    uint64_t searchBudget_;  // bytes that candidate headers may still read in vain
};

// Where the archive in `path` begins: right after one of our self-extracting programs (an ELF
// program, whose headers say where it ends) when a member header stands there, else 0. Never
// throws.
uint64_t findArchiveStart(const std::string &path);

// True when `path` begins (at findArchiveStart) with a well-formed member header of a known
// method whose data begins as that method's streams do. Reads only the first member; never
// throws.
bool looksLikeArchive(const std::string &path);

// What extractMembers does with each member, always on the caller's thread and in the order of
// the list.
class ExtractHandler {
public:
    virtual ~ExtractHandler() = default;
    // Where the member's bytes go; nullptr skips it (a directory the handler makes itself, say).
    // Not called for a member with a problem.
    virtual std::unique_ptr<ByteSink> open(const Member &member) = 0;
    // After the member is decoded and checked (error null), or when it failed (error holds its
    // Error, or what the sink threw; `sink` is null for a member with a problem). Throwing ends
    // extractMembers with that exception; returning goes on with the next member.
    virtual void finish(const Member &member, std::unique_ptr<ByteSink> sink, std::exception_ptr error) = 0;
};

struct ExtractOptions {
    unsigned threads = 0;  // decoding threads; 0: one per core
    Progress progress;     // Begin when a member is opened, InProcess as it is decoded
};

// Decodes `members` (of `reader`) on worker threads, several at a time, each into the sink the
// handler opens. At most `threads` members are in progress at once. A cancel from the progress
// callback throws Error(Cancelled) after the members in progress are dropped (their sinks are
// destroyed without finish()).
void extractMembers(const ArchiveReader &reader, const std::vector<const Member *> &members, ExtractHandler &handler,
                    const ExtractOptions &options = {});

// Checks every member: its header problem, or its data decoded and checked against its CRCs and
// size; then the places where no member stands. Returns the failures found, in archive order (empty:
// the archive is sound). Throws only Error(Cancelled).
std::vector<Error> checkArchive(const ArchiveReader &reader, const ExtractOptions &options = {});

}  // namespace mizuru::bga
