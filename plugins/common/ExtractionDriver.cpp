/*
 * Walks an archive's members through a MemberReader to extract them to a directory, test them,
 * list them or decode one into a caller's buffer. Where data is read, the reader pushes it into a
 * sink, which holds it to the declared size. Extraction writes files during the walk but only
 * remembers hard links, symbolic links and directory attributes, and applies them afterwards in
 * that order. While extracting or testing, one member's failure is noted and the walk goes on if
 * the reader can; a cancel, a passed expansion limit or full storage leaves as an exception.
 */
#include "plugins/common/ExtractionDriver.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "plugins/common/FileSystem.h"
#include "plugins/common/SafePath.h"
#include "plugins/common/UniqueFd.h"
#include "plugins/common/Wildcard.h"

namespace mizuru::plugin {
namespace {

constexpr uint64_t kProgressStep = 1 << 20;  // an INPROCESS report per MiB

// Codes below 0x8000 other than MZ_OK are treated as warnings.
bool isError(int32_t code) { return code >= 0x8000; }

// Codes that end the whole command rather than one member.
bool endsCommand(const ArchiverError &error) {
    // The guard's written total never goes down, so once count() has refused, each later write
    // would be refused too.
    return error.code() == MZ_ERROR_USER_CANCEL || error.code() == MZ_ERROR_EXPANSION_LIMIT || error.storageFull();
}

// The result of a command: the first error wins; an error replaces a warning.
class Outcome {
public:
    explicit Outcome(OutputBuffer &messages) : messages_(messages) {}
    void note(int32_t code) {
        // A warning, then error A, then error B leaves A. A second warning does not replace the
        // first.
        if (code == MZ_OK || isError(code_)) return;
        if (code_ == MZ_OK || isError(code)) code_ = code;
    }
    void report(const ArchiverError &problem) {
        messages_.add(problem.what());
        note(problem.code());
    }
    void reportAll(const std::vector<ArchiverError> &problems) {
        for (const ArchiverError &problem : problems) report(problem);
    }
    int32_t code() const { return code_; }
    OutputBuffer &messages() { return messages_; }

private:
    OutputBuffer &messages_;
    int32_t code_ = MZ_OK;
};

// "a/b//" becomes "a/b", while "/" keeps its one character and an empty name stays empty.
std::string withoutTrailingSlash(std::string name) {
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    return name;
}

// A directory member that stands for the destination itself (".", "./").
bool namesTheTopDirectory(std::string_view name) {
    while (name.starts_with("./")) name.remove_prefix(2);
    // An empty rest means the name was made of "./" parts alone, as "././" is, or was empty from
    // the start.
    return name.empty() || name == "." || name == "/";
}

// Keeps the damage's own code and changes only the text, so the command's result still tells what
// kind of damage it was.
ArchiverError notExtracted(const ArchiverError &damage) {
    return ArchiverError(damage.code(), std::string("not extracted: ") + damage.what());
}

// Holds a member's data to its declared size: data past it, or (unless holes may end it)
// short of it, is damage.
class LengthCheck {
public:
    explicit LengthCheck(const ArchiveMember &member) : member_(member) {}
    void admit(uint64_t offset, std::size_t size) {
        // end_ is the furthest byte reached, not a sum of sizes, so holes between writes count as
        // part of the length. With 100 bytes declared, a write of 10 at offset 90 passes; one of
        // 10 at offset 95 reaches 105 and throws.
        end_ = std::max<uint64_t>(end_, offset + size);
        if (member_.declaredSize && end_ > *member_.declaredSize)
            throw ArchiverError(MZ_ERROR_FILE_CRC, member_.info.name + ": its data runs past the " +
                                                       std::to_string(*member_.declaredSize) +
                                                       " bytes its header gives");
    }
    // After the engine's last byte: the size the member has (a sparse member may end in a hole).
    uint64_t finish() const {
        if (!member_.declaredSize) return end_;
        // If 100 bytes are declared and the data ends at 60, a sparse member gets the size 100 and
        // any other member fails here.
        if (end_ < *member_.declaredSize && !member_.sparse)
            throw ArchiverError(MZ_ERROR_FILE_CRC, member_.info.name + ": its data ends after " + std::to_string(end_) +
                                                       " of the " + std::to_string(*member_.declaredSize) +
                                                       " bytes its header gives");
        return *member_.declaredSize;
    }

private:
    // A reference, so the member must outlive the check and the sink that holds it.
    const ArchiveMember &member_;
    uint64_t end_ = 0;
};

// A member's data into a file being extracted: counted against the limit, holes kept as holes,
// progress every MiB.
class FileSink : public MemberSink {
public:
    FileSink(ExtractedFile &file, const ArchiveMember &member, const std::string &shown, ExpansionGuard &guard,
             const ProgressSender &progress)
        : file_(file), member_(member), shown_(shown), guard_(guard), progress_(progress), length_(member) {}

    void write(uint64_t offset, const uint8_t *data, std::size_t size) override {
        // Both checks come before the seek and the write, so a block that breaks the declared size
        // or the allowance adds nothing to the file.
        length_.admit(offset, size);
        guard_.count(member_.info.name, size);
        // position_ mirrors the descriptor's own offset, so data that follows on directly needs no
        // seek. Seeking forward over a gap leaves a hole, which reads as zeros.
        if (offset != position_) {
            if (::lseek(file_.fd(), static_cast<off_t>(offset), SEEK_SET) < 0)
                throw fileError(MZ_ERROR_CANNOT_WRITE, "cannot seek in", shown_, errno);
            position_ = offset;
        }
        file_.write(data, size);
        position_ += size;
        // Progress is measured by the position in the file, holes included, so one block after a
        // large hole can be enough for a report.
        if (progress_.hasOwner() && position_ - reported_ >= kProgressStep) {
            reported_ = position_;
            progress_.reportOrStop(MZ_ARCEXTRACT_INPROCESS, member_.info.name, shown_, member_.info.originalSize,
                                   position_, &member_.info);
        }
    }

    void finish() {
        // A hole at the end has no write after it, so the file would stay too short. If the last
        // write ends at 60 of 100 declared bytes, ftruncate lengthens the file to 100.
        const uint64_t size = length_.finish();
        if (position_ < size && ::ftruncate(file_.fd(), static_cast<off_t>(size)) != 0)
            throw fileError(MZ_ERROR_CANNOT_WRITE, "cannot extend", shown_, errno);
    }

private:
    // The sink owns none of these: the file, the member and the shown path must stay alive as long
    // as it is in use.
    ExtractedFile &file_;
    const ArchiveMember &member_;
    const std::string &shown_;
    ExpansionGuard &guard_;
    const ProgressSender &progress_;
    LengthCheck length_;
    uint64_t position_ = 0;
    uint64_t reported_ = 0;
};

// Reads and checks, keeping nothing.
class CheckingSink : public MemberSink {
public:
    explicit CheckingSink(const ArchiveMember &member) : length_(member) {}
    // The data pointer is ignored and no ExpansionGuard takes part, because nothing is stored;
    // only the length is checked.
    void write(uint64_t offset, const uint8_t *, std::size_t size) override { length_.admit(offset, size); }
    void finish() const { length_.finish(); }

private:
    LengthCheck length_;
};

// ExtractMem's buffer: filled in order, holes as zeros, never beyond its size.
class BufferSink : public MemberSink {
public:
    // Thrown out of the reader's read() or the sink's finish() when the member does not fit, and
    // caught in extractToMemory. It is not an ArchiverError, so handlers for those let it pass.
    struct Full {};
    BufferSink(uint8_t *buffer, uint32_t size, const ArchiveMember &member, ExpansionGuard &guard)
        : buffer_(buffer), size_(size), member_(member), guard_(guard), length_(member) {}
    void write(uint64_t offset, const uint8_t *data, std::size_t size) override {
        length_.admit(offset, size);
        guard_.count(member_.info.name, size);
        // This must run while end_ still holds the old end, as the gap to clear lies between that
        // end and `offset`.
        zeroUpTo(offset);
        // With a buffer of 100 bytes, a write of 20 at offset 90 copies 10, sets end_ to 110 and
        // throws Full. An offset beyond the buffer copies nothing.
        const uint64_t from = std::min<uint64_t>(offset, size_);
        const uint64_t copy = std::min<uint64_t>(size_ - from, size);
        if (copy) std::memcpy(buffer_ + from, data, copy);
        // Raised before the throw, so that used() also counts the part of this block that was
        // stored.
        end_ = std::max<uint64_t>(end_, offset + size);
        if (copy < size) throw Full{};
    }
    // The member's size; a hole at its end read as zeros. Throws Full when it does not fit.
    uint64_t finish() {
        const uint64_t size = length_.finish();
        // A sparse member of 80 bytes in a buffer of 50 gets its zeros up to 50, and then the test
        // below throws Full.
        zeroUpTo(size);
        end_ = std::max(end_, size);
        if (end_ > size_) throw Full{};
        return end_;
    }
    // end_ may lie past the buffer after Full; the smaller value is the number of bytes filled,
    // and it fits 32 bits because size_ does.
    uint32_t used() const { return static_cast<uint32_t>(std::min<uint64_t>(end_, size_)); }

private:
    void zeroUpTo(uint64_t offset) {
        if (offset <= end_) return;
        // Both ends are cut to the buffer's size, so a hole that starts or ends past the buffer
        // clears only the part inside it.
        const uint64_t from = std::min<uint64_t>(end_, size_), to = std::min<uint64_t>(offset, size_);
        if (to > from) std::memset(buffer_ + from, 0, to - from);
    }
    uint8_t *buffer_;
    uint32_t size_;
    const ArchiveMember &member_;
    ExpansionGuard &guard_;
    LengthCheck length_;
    uint64_t end_ = 0;
};

// A hard link inside the destination to a file this extraction made. Where the file system has
// no hard links, the file is copied instead.
void linkInside(Destination &destination, const std::string &linkPath, const std::string &targetPath) {
    const std::string from = destination.path() + "/" + targetPath;
    const std::string to = destination.path() + "/" + linkPath;
    // Checked again at link time, as the target must be a regular file for both the link and the
    // copy below.
    const std::optional<struct stat> target = destination.statEntry(targetPath);
    if (!target || !S_ISREG(target->st_mode))
        throw ArchiverError(MZ_ERROR_NOT_EXIST,
                            "hard link " + linkPath + " not made: " + targetPath + " is not a file");
    // linkat fails when the new name exists, so an old entry is removed first. A directory is left
    // alone and reported.
    if (const std::optional<struct stat> existing = destination.statEntry(linkPath)) {
        if (S_ISDIR(existing->st_mode))
            throw ArchiverError(MZ_ERROR_ALREADY_EXIST, "a directory is in the way of the hard link " + to);
        ::unlink(to.c_str());
    }
    // linkat without AT_SYMLINK_FOLLOW never follows a link at either name.
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0) return;
    // Reached on any failure of linkat, whatever its errno. O_NOFOLLOW makes the open fail if the
    // last part of the path is a symbolic link.
    UniqueFd source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!source) throw ArchiverError(MZ_ERROR_FILE_OPEN, errnoMessage("cannot read", from, errno));
    ExtractedFile copy = destination.createFile(linkPath);
    char block[64 * 1024];
    for (ssize_t n; (n = ::read(source.get(), block, sizeof block)) != 0;) {
        if (n < 0) {
            // A read interrupted by a signal has lost no data and is simply tried again.
            if (errno == EINTR) continue;
            throw ArchiverError(MZ_ERROR_CANNOT_READ, errnoMessage("cannot read", from, errno));
        }
        copy.write(block, static_cast<std::size_t>(n));
    }
    // The copy takes the target's permissions and time, as a hard link would share them; the mask
    // drops the setuid, setgid and sticky bits.
    copy.commit(target->st_mode & 0777, target->st_mtime);
}

// One extraction: run() walks the members, extract() handles each chosen one, claim() reserves its
// path, and finish() does the work that has to wait. The lists and counters are never reset, so an
// object serves for one run. The reader, rules and progress sender are held by reference and must
// outlive it.
class Extraction {
public:
    Extraction(MemberReader &reader, const ExtractRules &rules, const ProgressSender &progress, OutputBuffer &messages)
        : reader_(reader),
          rules_(rules),
          progress_(progress),
          outcome_(messages),
          destination_(withoutTrailingSlash(rules.destination)),
          guard_(reader.volumes(), rules.expansionLimit) {}

    int32_t run() {
        progress_.reportOrStop(MZ_ARCEXTRACT_OPEN, reader_.volumes().front(), destination_.path(), 0, 0);
        std::size_t chosen = 0;
        for (;;) {
            ArchiveMember member;
            bool more = false;
            try {
                more = reader_.next(member);
            } catch (const ArchiverError &damage) {
                // When next() itself throws, the walk ends, but finish() still runs below, so
                // links and directory attributes of the members handled so far are completed.
                if (endsCommand(damage)) throw;
                outcome_.report(damage);
                outcome_.reportAll(reader_.takeDamage());
                break;
            }
            // Taken before `more` is tested, so that damage met while looking for a next member is
            // reported even when there is none.
            outcome_.reportAll(reader_.takeDamage());
            if (!more) break;
            if (rules_.selects && !rules_.selects(member)) continue;
            ++chosen;
            try {
                extract(member);
            } catch (const ArchiverError &problem) {
                if (endsCommand(problem)) throw;
                outcome_.report(problem);
                // After a failed member the walk goes on only if the reader can still find the
                // next one.
                if (!reader_.canReadOn()) break;
            }
        }
        // Must come before the summary, because it still changes the number of extracted members
        // and may add errors to the outcome.
        finish();
        progress_.reportOrStop(MZ_ARCEXTRACT_END, reader_.volumes().front(), destination_.path(), 0, 0);
        // Damage already noted takes precedence: its code is returned instead of the warning that
        // nothing was done.
        if (chosen == 0 && outcome_.code() == MZ_OK && rules_.nothingChosenIsNothingDone) {
            outcome_.messages().add("no member matches the names given: nothing extracted");
            return MZ_WARNING_NOTHING_DONE;
        }
        outcome_.messages().add(std::to_string(extracted_) + " member(s) extracted to " + destination_.path());
        return outcome_.code();
    }

private:
    // A link that waits for finish(). `relative` is its path below the destination, and `name` is
    // the archive's name for it, used in messages.
    struct PendingLink {
        std::string relative;
        std::string target;  // symbolic: as stored; hard: the member it names
        std::string name;
    };

    void extract(const ArchiveMember &member) {
        // A damaged or refused member is turned away before its path is claimed, so it neither
        // blocks nor replaces another member of the same name.
        if (member.damage) throw notExtracted(*member.damage);
        if (member.refusal) throw *member.refusal;
        const MemberInfo &info = member.info;
        // Without paths every member goes straight into the destination, so directory members have
        // nothing to contribute. Skipping them is not an error.
        if (member.kind == MemberKind::Directory && (!rules_.withPaths || namesTheTopDirectory(info.name))) return;
        const std::string name = withoutTrailingSlash(info.name);
        // Without paths "a/b/c.txt" is written as "c.txt", so members from different directories
        // can meet at one path; claim() settles that.
        const std::string written = rules_.withPaths ? name : lastComponent(name);
        const std::optional<std::string> relative = safeRelativePath(written, rules_.separators);
        if (!relative)
            throw ArchiverError(MZ_ERROR_UNSAFE_PATH,
                                name.empty() ? std::string("skipped a member without a name")
                                             : "skipped, it would be written outside the destination: " + info.name);
        if (std::optional<std::string> rootRemoved = rootRemovedNote(written, rules_.separators))
            outcome_.messages().add(*rootRemoved);
        // Only a warning: the member is still extracted under the name as stored.
        if (!member.nameConverted)
            outcome_.report(ArchiverError(MZ_WARNING_NAME_CONVERSION,
                                          "name is neither UTF-8 nor Shift_JIS, kept as stored: " + info.name));
        switch (member.kind) {
            case MemberKind::Other:
                outcome_.messages().add("not extracted (a device, FIFO or socket): " + info.name);
                return;
            case MemberKind::Directory:
                destination_.makeDirectory(*relative);
                // Only remembered here, since files written into the directory later would change
                // its time.
                directories_.push_back({*relative, member.mode, info.modified});
                ++extracted_;
                return;
            case MemberKind::Symlink:
                // The path is claimed now although the link is made in finish(), so that a later
                // member with the same path meets the claim.
                claim(*relative, member);
                symlinks_.push_back({*relative, member.linkTarget, info.name});
                ++extracted_;
                return;
            case MemberKind::HardLink:
                claim(*relative, member);
                hardLinks_.push_back({*relative, member.linkTarget, info.name});
                // Unlike a symbolic link, a hard link is not counted here, but in finish() once it
                // has been made.
                return;
            case MemberKind::File: break;
        }
        claim(*relative, member);
        const std::string shown = destination_.path() + "/" + *relative;
        // A member without a declared size counts as 0 here; its bytes are still counted one block
        // at a time in FileSink::write.
        guard_.admit(info.name, member.declaredSize.value_or(0));
        progress_.reportOrStop(MZ_ARCEXTRACT_BEGIN, info.name, shown, info.originalSize, 0, &info);
        ExtractedFile file = destination_.createFile(*relative);
        FileSink sink(file, member, shown, guard_, progress_);
        reader_.read(sink);
        // The order matters: the length is checked and a final hole added before commit(), and the
        // path enters made_ last. A member that fails on the way is therefore never taken as the
        // target of a hard link.
        sink.finish();
        file.commit(member.mode, info.modified);
        made_.insert(*relative);
        ++extracted_;
    }

    // Takes `relative` for the member, or throws why it may not be written there.
    void claim(const std::string &relative, const ArchiveMember &member) {
        // Only a repeat of exactly the same stored name counts as a later copy. Two different
        // names that lead to one path go on to claimFile() with the earlier claim still in place.
        if (const std::string *earlier = destination_.claimant(relative);
            earlier && rules_.laterCopyWins && *earlier == member.info.name) {
            outcome_.messages().add("replaced by a later copy in the archive: " + member.info.name);
            const auto at = [&relative](const PendingLink &link) { return link.relative == relative; };
            // A link still waiting at this path belongs to the earlier copy. If it stayed in the
            // list, finish() would make it where the later copy now lies.
            std::erase_if(symlinks_, at);
            std::erase_if(hardLinks_, at);
            // If the later copy then fails, hard links that name this path are reported as having
            // no target.
            made_.erase(relative);
            destination_.releaseClaim(relative);
        }
        // A path already claimed holds this extraction's own work, so the rule is asked only about
        // entries that no member has claimed. The error it returns is thrown as this member's
        // result, which leaves the existing entry as it is.
        if (rules_.keepExisting && !destination_.claimant(relative))
            if (const std::optional<struct stat> existing = destination_.statEntry(relative))
                if (std::optional<ArchiverError> kept = rules_.keepExisting(*existing, member, relative)) throw *kept;
        // Overwrite::Always, because keepExisting has already decided about existing files above.
        if (std::optional<ArchiverError> problem =
                destination_.claimFile(relative, member.info.name, Overwrite::Always, member.info.modified))
            throw *problem;
    }

    void finish() {
        // Hard links in archive order, so that a chain (h2 -> h1 -> f) finds each link made.
        for (const PendingLink &link : hardLinks_) {
            try {
                const std::string target = withoutTrailingSlash(link.target);
                // The target goes through the same steps as a member's own path, so it can be
                // compared with the paths in made_. Without paths, a target "dir/f" is looked up
                // as "f".
                const std::optional<std::string> targetPath =
                    safeRelativePath(rules_.withPaths ? target : lastComponent(target), rules_.separators);
                // Only what this extraction wrote may be a target; a file that merely lay in the
                // destination beforehand does not count.
                if (!targetPath || !made_.count(*targetPath))
                    throw ArchiverError(MZ_ERROR_NOT_EXIST, "hard link " + link.name + " not made: its target " +
                                                                target + " was not extracted");
                linkInside(destination_, link.relative, *targetPath);
                // Added at once, so that the next link of a chain finds this one as its target.
                made_.insert(link.relative);
                ++extracted_;
            } catch (const ArchiverError &problem) {
                if (endsCommand(problem)) throw;
                outcome_.report(problem);
            }
        }
        // Symbolic links come after the files and hard links, so that no earlier write can be led
        // elsewhere through one of them.
        for (const PendingLink &link : symlinks_) destination_.addSymlink(link.relative, link.target);
        for (const std::string &problem : destination_.createSymlinks()) {
            outcome_.report(ArchiverError(MZ_ERROR_UNSAFE_PATH, problem));
            if (extracted_ > 0) --extracted_;  // counted when it was remembered
        }
        // Directory times last, in reverse archive order (contents follow their directory), so
        // that writing their contents and links does not change them.
        for (auto it = directories_.rbegin(); it != directories_.rend(); ++it) {
            try {
                destination_.setDirectoryAttributes(it->relative, it->mode, it->modified);
            } catch (const ArchiverError &problem) {
                outcome_.report(problem);
            }
        }
    }

    // What setDirectoryAttributes needs once the directory's contents are in place.
    struct DirectoryAttributes {
        std::string relative;
        std::optional<mode_t> mode;
        std::time_t modified;
    };

    MemberReader &reader_;
    const ExtractRules &rules_;
    const ProgressSender &progress_;
    Outcome outcome_;
    Destination destination_;
    ExpansionGuard guard_;
    std::size_t extracted_ = 0;
    std::set<std::string> made_;  // files and hard links this extraction wrote
    std::vector<PendingLink> hardLinks_, symlinks_;
    std::vector<DirectoryAttributes> directories_;
};

}  // namespace

// Returns MZ_OK or the code Outcome settled on, or MZ_WARNING_NOTHING_DONE. A problem that ends
// the whole command is not returned but leaves as an ArchiverError.
int32_t extractMembers(MemberReader &reader, const ExtractRules &rules, const ProgressSender &progress,
                       OutputBuffer &messages) {
    Extraction extraction(reader, rules, progress, messages);
    return extraction.run();
}

// Decodes each selected file and drops the bytes, adding an "OK" or "FAILED" line for each
// selected member. The result follows the same first-error rule as an extraction.
int32_t testMembers(MemberReader &reader, const MemberSelection &selects, OutputBuffer &messages) {
    Outcome outcome(messages);
    for (;;) {
        ArchiveMember member;
        bool more = false;
        try {
            more = reader.next(member);
        } catch (const ArchiverError &damage) {
            if (endsCommand(damage)) throw;
            outcome.report(damage);
            outcome.reportAll(reader.takeDamage());
            break;
        }
        outcome.reportAll(reader.takeDamage());
        if (!more) break;
        if (selects && !selects(member)) continue;
        try {
            if (member.damage) throw *member.damage;
            if (member.refusal) throw *member.refusal;
            // Other kinds are not read; they pass when the reader has attached neither damage nor
            // a refusal to them.
            if (member.kind == MemberKind::File) {
                CheckingSink sink(member);
                reader.read(sink);
                sink.finish();
            }
            messages.add("OK " + member.info.name);
        } catch (const ArchiverError &problem) {
            if (endsCommand(problem)) throw;
            // The error is built again with its own code, so the prefix changes the message but
            // not the result.
            outcome.report(ArchiverError(problem.code(), std::string("FAILED ") + problem.what()));
            if (!reader.canReadOn()) break;
        }
    }
    return outcome.code();
}

// Collects the members' details without reading their data. Damage does not lose what was listed
// before it: the walk stops, and the code goes into the listing's `end`.
MemberListing listMembers(MemberReader &reader) {
    MemberListing listing;
    auto note = [&listing](int32_t code) {
        // The rule of Outcome::note with -1 for "nothing noted yet": the first code is kept, and
        // only the first error may replace a warning.
        if (listing.end == -1 || (!isError(listing.end) && isError(code))) listing.end = code;
    };
    auto noteAll = [&note](const std::vector<ArchiverError> &problems) {
        for (const ArchiverError &problem : problems) note(problem.code());
    };
    for (;;) {
        ArchiveMember member;
        try {
            const bool more = reader.next(member);
            noteAll(reader.takeDamage());
            if (!more) break;
        } catch (const ArchiverError &damage) {
            // Nothing read at all: no archive to list.
            if (listing.members.empty() && listing.end == -1) throw;
            note(damage.code());
            noteAll(reader.takeDamage());
            break;
        }
        if (member.damage) {
            note(member.damage->code());
            // A damaged member stays in the list with the damage code as its flag, unless the
            // reader has already set one.
            if (member.info.flag == 0) member.info.flag = static_cast<uint32_t>(member.damage->code());
        }
        listing.members.push_back(std::move(member.info));
    }
    // Runs after the walk, when the reader can be given the whole list at once.
    reader.completeListing(listing.members);
    return listing;
}

int32_t extractToMemory(MemberReader &reader, const std::string &wanted, const ExpansionLimit &limit,
                        const ProgressSender &progress, uint8_t *buffer, uint32_t size, uint32_t &written) {
    // Set first, so that the caller sees 0 bytes if an exception leaves before anything is stored.
    written = 0;
    // The first walk looks for the exact name and notes the first member the pattern matches.
    const WildcardSet pattern({wanted});
    std::optional<std::size_t> byPattern;
    std::optional<ArchiverError> damage;
    ArchiveMember member;
    bool found = false;
    // The index counts every member, not only files, because the second walk repeats next() the
    // same number of times.
    for (std::size_t index = 0;; ++index) {
        bool more = false;
        try {
            more = reader.next(member);
        } catch (const ArchiverError &problem) {
            // The first damage is only remembered here; it matters if the wanted member is not
            // found in what could be read.
            if (!damage) damage = problem;
            break;
        }
        for (ArchiverError &problem : reader.takeDamage())
            if (!damage && isError(problem.code())) damage = std::move(problem);
        if (!more) break;
        if (member.kind != MemberKind::File) continue;
        // An exact name ends the search at once and wins over an earlier match of the pattern.
        if (member.info.name == wanted) {
            found = true;
            break;
        }
        if (!byPattern && pattern.matches(member.info.name)) byPattern = index;
    }
    if (!found && byPattern) {
        reader.rewind();
        // If the match was the third member, its index is 2 and next() runs three times, which
        // leaves the reader on that member, ready for read().
        for (std::size_t index = 0; index <= *byPattern; ++index)
            if (!reader.next(member)) throw ArchiverError(MZ_ERROR_UNEXPECTED, "the archive changed: " + wanted);
        found = true;
    }
    // The damage's code is used rather than "not found", since the member may lie in the part that
    // could not be read.
    if (!found && damage)
        throw ArchiverError(damage->code(), "no such member among those that can be read: " + wanted +
                                                "; damaged archive: " + damage->what());
    if (!found)
        throw ArchiverError(MZ_ERROR_NOT_FIND_FILE, "no file member " + wanted + " in " + reader.volumes().front());
    if (member.damage) throw notExtracted(*member.damage);
    if (member.refusal) throw *member.refusal;

    const MemberInfo &info = member.info;
    ExpansionGuard guard(reader.volumes(), limit);
    // No more than `size` bytes can reach the buffer, so a member that declares 5 GiB is admitted
    // as 1,000 bytes when the buffer holds 1,000.
    guard.admit(info.name, std::min<uint64_t>(member.declaredSize.value_or(0), size));
    progress.reportOrStop(MZ_ARCEXTRACT_BEGIN, info.name, "", info.originalSize, 0, &info);
    BufferSink sink(buffer, size, member, guard);
    int32_t result = MZ_OK;
    try {
        reader.read(sink);
        sink.finish();
    } catch (const BufferSink::Full &) {
        // A buffer that is too small is a result, not an exception: it holds the member's
        // beginning, and `written` tells how many bytes of it are filled.
        result = MZ_ERROR_BUFFER_TOO_SMALL;
    }
    written = sink.used();
    progress.report(MZ_ARCEXTRACT_END, info.name, "", info.originalSize, written, &info);
    return result;
}

}  // namespace mizuru::plugin
