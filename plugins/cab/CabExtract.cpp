/*
 * Extracts the selected members one at a time: each name is made a safe relative path, claimed in
 * the destination, admitted by the expansion guard, decoded into a new file and committed. Decoded
 * bytes go through a sink that counts them, writes them and reports progress. One guard and one
 * destination serve the whole run, so the limit and the claimed paths span all members. Problems
 * with a single name or path go into the report and the loop goes on, while other failures end the
 * extraction with an exception.
 */
#include "plugins/cab/CabExtract.h"

#include <sys/stat.h>

#include "plugins/common/FileSystem.h"
#include "plugins/common/MemberRecord.h"

namespace mizuru::cab {
namespace {

// Writes decoded bytes into an extracted file; reports progress every MiB.
class ExtractedFileSink : public ByteSink {
public:
    ExtractedFileSink(plugin::ExtractedFile &file, const ProgressFn *progress, ProgressEvent *event,
                      plugin::ExpansionGuard *guard, const std::string &member)
        : file_(file), progress_(progress), event_(event), guard_(guard), member_(member) {}

    // Being noexcept, this cannot let an exception out through the decoder: it is kept in `error`
    // and false is returned. When the progress callback asks to stop, false is returned with
    // `error` empty, which the decoder takes as a cancel.
    bool write(const void *data, std::size_t length) noexcept override {
        try {
            // Counted before the write, so bytes that pass the limit do not reach the file.
            if (guard_) guard_->count(member_, length);
            file_.write(data, length);
            if (!event_) return true;
            event_->done += length;
            if (progress_ && *progress_ && event_->done >= nextReport_) {
                // Counted from the bytes done now, not from the old mark: a report at 1,060,000
                // bytes puts the next at 2,108,576 or later.
                nextReport_ = event_->done + (1 << 20);
                event_->stage = Stage::InProcess;
                return (*progress_)(*event_);
            }
            return true;
        } catch (...) {
            error = std::current_exception();
            return false;
        }
    }

private:
    plugin::ExtractedFile &file_;
    const ProgressFn *progress_;
    ProgressEvent *event_;
    plugin::ExpansionGuard *guard_;
    // A reference: the name must outlive the sink, as the cabinet's own member list does in
    // decodeToFile.
    const std::string &member_;
    uint64_t nextReport_ = 1 << 20;
};

bool isUnsafePath(const ArchiverError &error) { return error.code() == MZ_ERROR_UNSAFE_PATH; }

}  // namespace

void decodeToFile(Cabinet &cabinet, std::size_t index, plugin::ExtractedFile &file, const ProgressFn *progress,
                  ProgressEvent *event, plugin::ExpansionGuard *guard) {
    const Member &member = cabinet.members().at(index);
    ExtractedFileSink sink(file, progress, event, guard, member.name);
    // This throws on failure, so commit is not reached and the file is not renamed into place.
    cabinet.decode(index, sink);
    // Permissions as cabextract gives them: writable unless read-only, executable when marked.
    mode_t mode = (member.attributes & kAttrReadOnly) ? 0444 : 0666;
    // Read-only with execute gives 0444 | 0111 = 0555; a plain file gives 0666, which a umask of
    // 022 turns into 0644.
    if (member.attributes & kAttrExecute) mode |= 0111;
    file.commit(mode & ~plugin::currentUmask(), plugin::fromDosDateTime(member.dosDate, member.dosTime));
}

ExtractReport extractMembers(Cabinet &cabinet, const std::string &destination, const ExtractOptions &options) {
    ExtractReport report;
    plugin::Destination target(destination);
    plugin::ExpansionGuard guard({cabinet.path()}, options.expansionLimit);
    const auto &members = cabinet.members();
    for (std::size_t i = 0; i < members.size(); ++i) {
        const Member &member = members[i];
        if (options.select && !options.select(member)) continue;
        // The reader made the separators '/': a '\\' left belongs to a character kept as bytes.
        std::optional<std::string> relative = plugin::safeRelativePath(member.name, plugin::Separators::Slash);
        if (!relative) {
            report.refused.push_back(member.name);
            continue;
        }
        if (auto rootRemoved = plugin::rootRemovedNote(member.name, plugin::Separators::Slash))
            report.notes.push_back(*rootRemoved);
        // Without paths, members from different directories can end up with the same name;
        // claimFile then settles the clash.
        if (!options.withPaths) relative = plugin::lastComponent(*relative);
        const auto rule = options.overwrite ? plugin::Overwrite::Always : plugin::Overwrite::Never;
        if (auto problem = target.claimFile(*relative, member.name, rule, std::nullopt)) {
            if (isUnsafePath(*problem))
                report.refused.push_back(member.name);
            else if (problem->code() == MZ_ERROR_ALREADY_EXIST)
                report.keptExisting.push_back(member.name);
            else
                report.skipped.push_back(*problem);
            continue;
        }
        try {
            ProgressEvent event;
            event.stage = Stage::Begin;
            event.source = member.name;
            event.destination = target.path() + "/" + *relative;
            event.size = member.size;
            event.member = &member;
            // A false answer becomes an exception that the catch below passes on, so a cancel ends
            // the whole run, not just this member.
            if (options.progress && !options.progress(event))
                throw ArchiverError(MZ_ERROR_USER_CANCEL, "stopped before " + member.name);
            // The declared size is put to the guard before a file is made; the sink later counts
            // the bytes really decoded.
            guard.admit(member.name, member.size);
            plugin::ExtractedFile file = target.createFile(*relative);
            decodeToFile(cabinet, i, file, &options.progress, &event, &guard);
        } catch (const ArchiverError &error) {
            // A path can also prove unsafe after the claim, while the file is being made; that
            // refuses this member alone.
            if (!isUnsafePath(error)) throw;
            report.refused.push_back(member.name);
            continue;
        }
        report.extracted.push_back(member.name);
    }
    return report;
}

}  // namespace mizuru::cab
