// Extracting: x / e into a destination directory, and ExtractMem into the caller's buffer.
#include <algorithm>
#include <cstring>
#include <optional>

#include "mizuru/arcapi.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/ExpansionLimit.h"
#include "plugins/common/FileSystem.h"
#include "plugins/common/GuardedSinks.h"
#include "plugins/common/SafePath.h"
#include "plugins/unarj32j/ArjErrors.h"
#include "plugins/unarj32j/Operations.h"

namespace mizuru::unarj32j {

using arj::Member;
using plugin::ArchiverError;
using plugin::MemberInfo;

namespace {

using ExtractedFileSink = plugin::GuardedFileSink<arj::ByteSink>;
using BufferSink = plugin::GuardedBufferSink<arj::ByteSink>;

// The problems of one extraction: each is reported in the messages; the result is the first
// error's code (a warning only while no error came).
class Problems {
public:
    explicit Problems(plugin::OutputBuffer &messages) : messages_(messages) {}
    void add(int32_t code, const std::string &message) {
        messages_.add(message);
        if (code_ == MZ_OK || (code_ < 0x8000 && code >= 0x8000)) code_ = code;
    }
    int32_t code() const { return code_; }

private:
    plugin::OutputBuffer &messages_;
    int32_t code_ = MZ_OK;
};

std::optional<mode_t> permissionsOf(const Member &m) {
    if (const auto mode = m.unixMode()) return static_cast<mode_t>(*mode & 0777);
    return std::nullopt;
}

// One x / e run: the archive, the members chosen, the destination and what went wrong.
class Extraction {
public:
    Extraction(const ArjRequest &request, const plugin::ProgressSender &progress, plugin::OutputBuffer &messages)
        : request_(request),
          progress_(progress),
          reader_(openSalvaging(request.archive)),
          choice_(request, *reader_),
          destination_(request.baseDirectory.empty() ? "." : request.baseDirectory),
          guard_(reader_->volumes(), request.expansionLimit),
          problems_(messages) {}

    int32_t run(plugin::OutputBuffer &messages) {
        progress_.reportOrStop(MZ_ARCEXTRACT_OPEN, request_.archive, destination_.path(), 0, 0);
        for (const Member &m : reader_->members())
            if (choice_.chooses(m) && (request_.withPaths || !m.isDirectory())) extractChosen(m);
        noteArchiveProblems(*reader_,
                            [this](int32_t code, const std::string &message) { problems_.add(code, message); });
        // Directory times last, in reverse archive order (contents follow their directory), so
        // that writing their contents does not change them.
        for (auto it = directories_.rbegin(); it != directories_.rend(); ++it) {
            try {
                destination_.setDirectoryAttributes(it->first, permissionsOf(*it->second),
                                                    static_cast<std::time_t>(it->second->modified));
            } catch (const ArchiverError &e) {
                problems_.add(e.code(), e.what());
            }
        }
        // Links after every other member, and only those that stay inside.
        for (const std::string &problem : destination_.createSymlinks()) problems_.add(MZ_ERROR_UNSAFE_PATH, problem);
        progress_.reportOrStop(MZ_ARCEXTRACT_END, request_.archive, destination_.path(), 0, 0);
        if (extracted_ == 0 && problems_.code() == MZ_OK) {
            messages.add("no member matches the names given: nothing extracted");
            return MZ_WARNING_NOTHING_DONE;
        }
        messages.add(std::to_string(extracted_) + " member(s) extracted to " + destination_.path());
        return problems_.code();
    }

private:
    // Extracts one chosen member; a failure that concerns it alone is reported and the run goes
    // on with the next.
    void extractChosen(const Member &m) {
        if (m.damage) {
            problems_.add(resultCodeOf(m.damage->kind()), std::string("not extracted: ") + m.damage->what());
            return;
        }
        const std::string name = request_.withPaths ? m.path : plugin::lastComponent(m.path);
        // The engine made the separators '/': a '\\' left belongs to a character kept as bytes.
        const std::optional<std::string> relative = plugin::safeRelativePath(name, plugin::Separators::Slash);
        if (!relative) {
            problems_.add(MZ_ERROR_UNSAFE_PATH, "skipped, it would be written outside the destination: " + m.path);
            return;
        }
        if (auto rootRemoved = plugin::rootRemovedNote(name, plugin::Separators::Slash))
            problems_.add(MZ_OK, *rootRemoved);
        if (!m.nameConverted)
            problems_.add(MZ_WARNING_NAME_CONVERSION, "name could not be decoded, kept as stored: " + m.path);
        try {
            if (m.isDirectory()) {
                destination_.makeDirectory(*relative);
                directories_.emplace_back(*relative, &m);
                ++extracted_;
            } else if (m.special) {
                extractSpecial(m, *relative);
            } else if (writeFile(m, m, *relative)) {
                ++extracted_;
            }
        } catch (const arj::Error &e) {
            if (!concernsOneMember(e.kind())) throw;
            problems_.add(resultCodeOf(e.kind()), e.what());
        } catch (const ArchiverError &e) {
            // A link or a file in the way of this member's path.
            if (e.code() != MZ_ERROR_UNSAFE_PATH && e.code() != MZ_ERROR_MAKEDIRECTORY) throw;
            problems_.add(e.code(), e.what());
        }
    }

    // Symbolic links are made last (Destination checks that they stay inside); a hard link
    // becomes a copy of the file it names; FIFOs and devices are not made.
    void extractSpecial(const Member &m, const std::string &relative) {
        using Kind = arj::SpecialFile::Kind;
        switch (m.special->kind) {
            case Kind::SymbolicLink:
                destination_.addSymlink(relative, m.special->target);
                ++extracted_;
                return;
            case Kind::HardLink:
                if (const Member *file = choice_.linkedFile(m)) {
                    if (writeFile(*file, m, relative)) ++extracted_;
                } else {
                    problems_.add(MZ_ERROR_NOT_SUPPORT, "skipped hard link " + m.path + ": its target " +
                                                            m.special->target + " is not a file of the archive");
                }
                return;
            default:
                problems_.add(MZ_ERROR_NOT_SUPPORT, "skipped " + m.path + ": FIFOs and devices are not created");
                return;
        }
    }

    // Writes `data`'s bytes at `relative` for the member `shown`, unless a directory stands
    // there or, without -c1, a newer file does. True when written.
    bool writeFile(const Member &data, const Member &shown, const std::string &relative) {
        if (const auto existing = destination_.statEntry(relative)) {
            if (S_ISDIR(existing->st_mode)) {
                problems_.add(MZ_ERROR_ALREADY_EXIST, "skipped " + shown.path + ": a directory of that name exists");
                return false;
            }
            if (!request_.replaceNewerFiles && S_ISREG(existing->st_mode) && existing->st_mtime > data.modified) {
                problems_.add(MZ_ERROR_MORE_FRESH,
                              "kept " + relative + ": the file is newer than the member (-c1 replaces it)");
                return false;
            }
        }
        const std::string target = destination_.path() + "/" + relative;
        const MemberInfo info = memberInfoOf(shown);
        guard_.admit(shown.path, data.originalSize);
        progress_.reportOrStop(MZ_ARCEXTRACT_BEGIN, shown.path, target, data.originalSize, 0, &info);
        plugin::ExtractedFile file = destination_.createFile(relative);
        ExtractedFileSink sink(file, guard_, shown.path);
        arj::Progress onProgress = [&](uint64_t done) {
            return !progress_.report(MZ_ARCEXTRACT_INPROCESS, shown.path, target, data.originalSize, done, &info);
        };
        reader_->extract(data, sink, progress_.hasOwner() ? onProgress : arj::Progress{});
        file.commit(permissionsOf(data), static_cast<std::time_t>(data.modified));
        return true;
    }

    const ArjRequest &request_;
    const plugin::ProgressSender &progress_;
    const std::unique_ptr<arj::ArchiveReader> reader_;
    const MemberChoice choice_;
    plugin::Destination destination_;
    plugin::ExpansionGuard guard_;
    Problems problems_;
    std::size_t extracted_ = 0;
    std::vector<std::pair<std::string, const Member *>> directories_;
};

}  // namespace

int32_t extractMembers(const ArjRequest &request, const plugin::ProgressSender &progress,
                       plugin::OutputBuffer &messages) {
    requireArchive(request.archive);
    Extraction extraction(request, progress, messages);
    return extraction.run(messages);
}

int32_t extractMemberToMemory(const ArjRequest &request, const plugin::ProgressSender &progress, uint8_t *buffer,
                              uint32_t size, uint32_t &written) {
    if (request.letter != 0) throw ArchiverError(MZ_ERROR_COMMAND_NAME, "ExtractMem takes no command letter");
    if (request.names.size() != 1)
        throw ArchiverError(MZ_ERROR_NOT_FILENAME, "ExtractMem needs exactly one member name");
    requireArchive(request.archive);
    const std::unique_ptr<arj::ArchiveReader> archive = openSalvaging(request.archive);
    arj::ArchiveReader &reader = *archive;
    const MemberChoice choice(request, reader);
    const std::string &wanted = request.names.front();
    const Member *found = choice.find(wanted);
    if (found == nullptr && !reader.damage().empty()) {
        // It may have stood where the archive is damaged.
        const arj::Damage &damage = reader.damage().front();
        throw ArchiverError(resultCodeOf(damage.kind), "no such member among those that can be read: " + wanted +
                                                           "; damaged archive: " + damage.message);
    }
    if (found == nullptr) throw ArchiverError(MZ_ERROR_NOT_FIND_FILE, "no such member: " + wanted);
    const Member *data = found->special ? choice.linkedFile(*found) : found;
    if (data == nullptr)
        throw ArchiverError(MZ_ERROR_NOT_SUPPORT, found->path + " is a link or special file without data of its own");
    const MemberInfo info = memberInfoOf(*found);
    plugin::ExpansionGuard guard(reader.volumes(), request.expansionLimit);
    guard.admit(found->path, std::min<uint64_t>(data->originalSize, size));
    progress.reportOrStop(MZ_ARCEXTRACT_BEGIN, found->path, "", data->originalSize, 0, &info);
    BufferSink sink(buffer, size, guard, found->path);
    int32_t result = MZ_OK;
    try {
        reader.extract(*data, sink);
    } catch (const plugin::BufferFull &) {
        result = MZ_ERROR_BUFFER_TOO_SMALL;
    }
    written = sink.used();
    progress.reportOrStop(MZ_ARCEXTRACT_END, found->path, "", data->originalSize, sink.used(), &info);
    return result;
}

}  // namespace mizuru::unarj32j
