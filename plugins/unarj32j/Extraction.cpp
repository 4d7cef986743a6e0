// Extracting: x / e into a destination directory, and ExtractMem into the caller's buffer,
// through the shared extraction driver. What is ARJ's own: the members a command chooses
// (chapters, -jx, -jo), and that a file newer than its member is kept unless -c1.
#include <sys/stat.h>

#include "mizuru/arcapi.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/ExtractionDriver.h"
#include "plugins/unarj32j/ArjMembers.h"
#include "plugins/unarj32j/Operations.h"

namespace mizuru::unarj32j {

using plugin::ArchiverError;

int32_t extractMembers(const ArjRequest &request, const plugin::ProgressSender &progress,
                       plugin::OutputBuffer &messages) {
    requireArchive(request.archive);
    ArjMembers members(request.archive);
    const MemberChoice choice(request, members.reader());
    members.presentOnly(&choice);
    plugin::ExtractRules rules;
    rules.destination = request.baseDirectory.empty() ? "." : request.baseDirectory;
    rules.withPaths = request.withPaths;
    // The engine made the separators "/": a "\\" left belongs to a character kept as bytes.
    rules.separators = plugin::Separators::Slash;
    rules.selects = [&request](const plugin::ArchiveMember &m) {
        return request.withPaths || m.kind != plugin::MemberKind::Directory;
    };
    rules.keepExisting = [&request](const struct stat &existing, const plugin::ArchiveMember &m,
                                    const std::string &relative) -> std::optional<ArchiverError> {
        if (S_ISDIR(existing.st_mode))
            return ArchiverError(MZ_ERROR_ALREADY_EXIST,
                                 "skipped " + m.info.name + ": a directory of that name exists");
        if (!request.replaceNewerFiles && S_ISREG(existing.st_mode) && existing.st_mtime > m.info.modified)
            return ArchiverError(MZ_ERROR_MORE_FRESH,
                                 "kept " + relative + ": the file is newer than the member (-c1 replaces it)");
        return std::nullopt;
    };
    rules.expansionLimit = request.expansionLimit;
    return plugin::extractMembers(members, rules, progress, messages);
}

int32_t extractMemberToMemory(const ArjRequest &request, const plugin::ProgressSender &progress, uint8_t *buffer,
                              uint32_t size, uint32_t &written) {
    if (request.letter != 0) throw ArchiverError(MZ_ERROR_COMMAND_NAME, "ExtractMem takes no command letter");
    if (request.names.size() != 1)
        throw ArchiverError(MZ_ERROR_NOT_FILENAME, "ExtractMem needs exactly one member name");
    requireArchive(request.archive);
    ArjMembers members(request.archive);
    const MemberChoice choice(request, members.reader());
    members.presentOnly(&choice);
    return plugin::extractToMemory(members, request.names.front(), request.expansionLimit, progress, buffer, size,
                                   written);
}

}  // namespace mizuru::unarj32j
