/*
 * Carries out text commands on cabinets by translating them into calls on the cab engine. The text
 * is parsed against one switch table, the leading command selects packing or extraction, and the
 * engine's result is turned into message lines and a single MZ_* code. Failures travel as
 * ArchiverError, except in the archive check, which answers only true or false. Progress goes back
 * through an adapter whose answer can stop the engine. Each operation opens the cabinet afresh,
 * and the functions here share nothing but the constant table.
 */
#include "plugins/cab32/CabCommands.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "plugins/cab/CabExtract.h"
#include "plugins/cab/CabWriter.h"
#include "plugins/common/CommandText.h"
#include "plugins/common/ExpansionLimit.h"
#include "plugins/common/FileCollector.h"
#include "plugins/common/FileSystem.h"
#include "plugins/common/PackingRules.h"
#include "plugins/common/Wildcard.h"

namespace mizuru::cab32 {
namespace {

using plugin::ArchiverError;

// The switches the CAB back-end sends (see README.md beside this file), and -m for the method.
const plugin::CommandSyntax &syntax() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid. The entries whose last field is true are the ones runCommand tests for.
    static const plugin::CommandSyntax table{
        {},
        {
            {"a", plugin::SwitchValue::None, true},     // pack (create or add)
            {"x", plugin::SwitchValue::None, true},     // extract
            {"f", plugin::SwitchValue::None, true},     // make self-extracting: not supported
            {"o", plugin::SwitchValue::None, false},    // extract: replace existing files
            {"i", plugin::SwitchValue::None, false},    // no progress display: accepted, we show none
            {"r", plugin::SwitchValue::None, false},    // pack: descend into subdirectories
            {"j", plugin::SwitchValue::None, false},    // without paths
            {"q", plugin::SwitchValue::None, false},    // quiet: only problems in the output
            {"m", plugin::SwitchValue::Number, false},  // pack: -m0 stored, -m1 MSZIP (default)
            plugin::noExpansionLimitSwitch(),           // extract: lift the expansion limit
        },
    };
    return table;
}

// Member names and patterns compare with '/' between components.
std::string withSlashes(std::string name) {
    // Replacing single bytes is sound for UTF-8, where the backslash byte never occurs inside a
    // longer character. In Shift_JIS it can be the second byte of one, so text must be converted
    // before it comes here.
    for (char &c : name)
        if (c == '\\') c = '/';
    return name;
}

// Relays the engine's progress to the owner window; remembers a stop.
cab::ProgressFn relay(const plugin::ProgressSender &progress) {
    if (!progress.hasOwner()) return {};
    // The sender is captured by reference, so the returned function must not outlive it; both
    // callers use it only within their own call.
    return [&progress](const cab::ProgressEvent &event) {
        std::optional<plugin::MemberInfo> info;
        if (event.member) info = memberInfoOf(*event.member);
        // The two sides answer in opposite senses: report gives true to stop, while a ProgressFn
        // gives false. The pointer to info is valid only during this call.
        return !progress.report(plugin::arcExtractState(event.stage), event.source, event.destination, event.size,
                                event.done, info ? &*info : nullptr);
    };
}

// Settles the method, the sources and the member names before calling packCabinet, so a mistake in
// the command is reported while the archive is still untouched.
int32_t pack(const plugin::ProgressSender &progress, const plugin::ParsedCommand &command,
             plugin::OutputBuffer &messages) {
    const bool quiet = command.has("q");
    cab::PackOptions options;
    if (const auto method = command.number("m")) {
        if (*method == 0)
            options.method = cab::Method::Stored;
        else if (*method == 1)
            options.method = cab::Method::MsZip;
        else
            throw ArchiverError(MZ_ERROR_COMMAND_NAME, "-m takes 0 (stored) or 1 (MSZIP)");
    }
    if (command.names.empty()) throw ArchiverError(MZ_ERROR_NOT_FILENAME, "no file to pack was named");

    // Names without wildcards must exist; patterns may match nothing.
    const std::string base = command.baseDirectory;
    for (const std::string &name : command.names) {
        if (plugin::hasWildcard(name)) continue;
        const std::string path = plugin::joinPath(base, name);
        struct stat info {};
        // stat follows symbolic links, so a link whose target is gone counts as missing too.
        if (::stat(path.c_str(), &info) != 0)
            throw ArchiverError(MZ_ERROR_NOT_EXIST, plugin::errnoMessage("cannot pack", path, errno));
    }
    plugin::CollectOptions collect;
    collect.baseDirectory = base;
    collect.recursion = command.has("r") ? 2 : -1;  // -r: descend, and a directory name means its files
    collect.includeHidden = true;                   // a named or matching file is packed, dot or not
    // Keeps a pattern such as * from collecting the cabinet being written. packCabinet also
    // compares device and inode, which catches the same file under another name.
    collect.skipFiles = {command.archive};
    const std::vector<std::string> found = plugin::collectFiles(command.names, collect);
    // Returning here leaves an existing cabinet as it is and creates no empty one.
    if (found.empty()) {
        messages.add("nothing to pack: no file matched");
        return MZ_WARNING_NOTHING_DONE;
    }

    std::vector<cab::PackEntry> entries;
    std::vector<plugin::FileAndMember> named;
    entries.reserve(found.size());
    const bool flat = command.has("j");
    for (const std::string &name : found) {
        // With -j only the member name is shortened: docs/a.txt is stored as a.txt, but still read
        // from its full path under the base directory.
        entries.push_back({flat ? plugin::lastComponent(name) : name, plugin::joinPath(base, name)});
        named.push_back({name, withSlashes(entries.back().name)});
    }
    // With -j, x/a.txt and y/a.txt both become a.txt. packCabinet would let the last one win
    // without a word, so the clash has to be caught before it.
    plugin::requireDistinctMemberNames(named);

    progress.reportOrStop(MZ_ARCEXTRACT_OPEN, command.archive, command.archive, 0, 0);
    options.progress = relay(progress);
    const cab::PackResult result = cab::packCabinet(command.archive, entries, options);
    if (!quiet) {
        // A replacing file is in both lists. Packing a.txt and b.txt into a cabinet that already
        // holds a.txt gives two "added" lines, one "replaced" line and a total of 2 packed.
        for (const std::string &name : result.added) messages.add("added " + name);
        for (const std::string &name : result.replaced) messages.add("replaced " + name);
        if (result.kept) messages.add("kept " + std::to_string(result.kept) + " earlier member(s)");
        for (const std::string &name : result.skipped) messages.add("skipped the archive itself: " + name);
        messages.add(command.archive + ": " + std::to_string(result.added.size()) + " file(s) packed");
    }
    // The answer is ignored, since the new cabinet is already in place and there is nothing left
    // to stop.
    progress.report(MZ_ARCEXTRACT_END, command.archive, command.archive, 0, 0);
    return MZ_OK;
}

plugin::WildcardSet memberPatternSet(const std::vector<std::string> &names) {
    std::vector<std::string> patterns;
    for (const std::string &name : names) patterns.push_back(withSlashes(name));
    return plugin::WildcardSet(patterns, plugin::WildcardOptions{false, true});
}

int32_t extract(const plugin::ProgressSender &progress, const plugin::ParsedCommand &command,
                plugin::OutputBuffer &messages) {
    const bool quiet = command.has("q");
    cab::Cabinet cabinet(command.archive);
    progress.reportOrStop(MZ_ARCEXTRACT_OPEN, command.archive, command.archive, 0, 0);
    const plugin::WildcardSet patterns = memberPatternSet(command.names);
    cab::ExtractOptions options;
    options.withPaths = !command.has("j");
    options.overwrite = command.has("o");
    // The lambda refers to the local pattern set, which lives until extractMembers has returned.
    options.select = [&patterns](const cab::Member &member) { return patterns.matches(member.name); };
    options.progress = relay(progress);
    options.expansionLimit = plugin::expansionLimitOf(command);
    const std::string destination = command.baseDirectory.empty() ? "." : command.baseDirectory;
    const cab::ExtractReport report = cab::extractMembers(cabinet, destination, options);
    progress.report(MZ_ARCEXTRACT_END, command.archive, destination, 0, 0);

    int32_t result = MZ_OK;
    bool unconverted = false;
    // Looks at every selected member, whether or not it was written, so the warning also covers
    // those kept back or refused.
    for (const cab::Member &member : cabinet.members())
        if (!member.nameConverted && patterns.matches(member.name)) unconverted = true;
    if (unconverted) {
        messages.add(
            "some member names could not be decoded (neither UTF-8 nor Shift_JIS read as Japanese); their "
            "bytes are kept");
        result = MZ_WARNING_NAME_CONVERSION;
    }
    // Quiet drops only the list of successes; the notes and problems below are still reported.
    if (!quiet)
        for (const std::string &name : report.extracted) messages.add("extracted " + name);
    for (const std::string &note : report.notes) messages.add(note);
    for (const std::string &name : report.keptExisting) messages.add("exists, not replaced (-o replaces): " + name);
    for (const plugin::ArchiverError &problem : report.skipped) messages.add(problem.what());
    for (const std::string &name : report.refused) messages.add("refused, leads outside the destination: " + name);
    // One code has to stand for the whole run, so the order of these assignments is a ranking:
    // later ones overwrite earlier ones. With one existing file kept and one member refused, the
    // result is MZ_ERROR_UNSAFE_PATH, while the messages name both.
    if (!report.keptExisting.empty()) result = MZ_ERROR_ALREADY_EXIST;
    if (!report.skipped.empty()) result = report.skipped.front().code();
    if (!report.refused.empty()) result = MZ_ERROR_UNSAFE_PATH;
    if (report.extracted.empty() && report.keptExisting.empty() && report.skipped.empty() && report.refused.empty()) {
        messages.add("no member matched");
        // Finding nothing is an error only if names were asked for; without names it is a success.
        return command.names.empty() ? MZ_OK : MZ_ERROR_NOT_FIND_FILE;
    }
    return result;
}

}  // namespace

plugin::MemberInfo memberInfoOf(const cab::Member &member) {
    plugin::MemberInfo info;
    info.name = member.name;
    info.originalSize = member.size;
    info.compressedSize = member.compressedSize;
    info.crc = 0;  // CAB keeps checksums per data block, not per member
    // The field holds a single code, so an unknown method takes precedence over an unconverted
    // name.
    info.flag = member.method == cab::Method::Unknown ? MZ_ERROR_METHOD
                : member.nameConverted                ? 0
                                                      : MZ_WARNING_NAME_CONVERSION;
    info.osType = MZ_OSTYPE_WINDOWS;
    info.modified = plugin::fromDosDateTime(member.dosDate, member.dosTime);
    // Drops the bits that are not DOS attributes, such as the execute and UTF-8 name marks of the
    // CAB entry.
    info.dosAttributes =
        member.attributes & (plugin::kDosReadOnly | plugin::kDosHidden | plugin::kDosSystem | plugin::kDosArchive);
    info.method = cab::methodName(member.method);
    return info;
}

// For a cabinet of a set, the listing covers the members of the whole set, as Cabinet joins them.
plugin::MemberListing CabFamily::listMembers(const std::string &path) {
    cab::Cabinet cabinet(path);
    std::vector<plugin::MemberInfo> members;
    members.reserve(cabinet.members().size());
    for (const cab::Member &member : cabinet.members()) members.push_back(memberInfoOf(member));
    return members;
}

int32_t CabFamily::runCommand(std::string_view text, const plugin::ProgressSender &progress,
                              plugin::OutputBuffer &messages) {
    const plugin::ParsedCommand command = plugin::parseCommand(text, syntax());
    if (command.command == "a") return pack(progress, command, messages);
    if (command.command == "x") return extract(progress, command, messages);
    if (command.command == "f") return makeSelfExtractor(command, messages);
    // Reached when the parsed command is none of the three, including when the text has no command
    // at all.
    throw ArchiverError(MZ_ERROR_COMMAND_NAME, "no command: the text must begin with -a, -x or -f");
}

int32_t CabFamily::extractToMemory(std::string_view text, const plugin::ProgressSender &progress, void *buffer,
                                   uint32_t size, uint32_t &written) {
    const plugin::ParsedCommand command = plugin::parseCommand(text, syntax(), plugin::BaseDirectory::Never);
    if (!command.command.empty()) throw ArchiverError(MZ_ERROR_COMMAND_NAME, "ExtractMem takes no command switch");
    // Only the first name is used below; further names have no effect.
    if (command.names.empty()) throw ArchiverError(MZ_ERROR_NOT_FILENAME, "no member named");
    cab::Cabinet cabinet(command.archive);
    const std::string wanted = withSlashes(plugin::memberNameOf(command.names.front()));
    const plugin::WildcardSet pattern = memberPatternSet({wanted});
    const auto &members = cabinet.members();
    // The member count serves as "not found", which also covers a cabinet without members.
    std::size_t index = members.size();
    // An exact name is tried before the pattern, so a member whose own name contains wildcard
    // characters can still be picked. Among duplicates the first one wins.
    for (std::size_t i = 0; i < members.size() && index == members.size(); ++i)
        if (members[i].name == wanted) index = i;
    // Does not run at all if the exact search succeeded, because index is then below the member
    // count.
    for (std::size_t i = 0; i < members.size() && index == members.size(); ++i)
        if (pattern.matches(members[i].name)) index = i;
    if (index == members.size())
        throw ArchiverError(MZ_ERROR_NOT_FIND_FILE, "no member " + wanted + " in " + command.archive);

    const cab::Member &member = members[index];
    const plugin::MemberInfo info = memberInfoOf(member);
    // The buffer bounds what the member writes; its declared size is kept to.
    plugin::ExpansionGuard({command.archive}, plugin::expansionLimitOf(command))
        .admit(member.name, std::min<uint64_t>(member.size, size));
    progress.reportOrStop(MZ_ARCEXTRACT_BEGIN, member.name, member.name, member.size, 0, &info);
    cab::BufferSink sink(buffer, size);
    try {
        cabinet.decode(index, sink);
    } catch (const ArchiverError &error) {
        // On overflow the sink returns false without storing an error, which decode reports as a
        // cancellation. Only that pairing is expected here; a checksum or format error is thrown
        // on even if the buffer had already overflowed.
        if (!(sink.overflowed() && error.code() == MZ_ERROR_USER_CANCEL)) throw;
    }
    // Set for a truncated member as well: a 250-byte member and a 100-byte buffer give written =
    // 100 and MZ_ERROR_BUFFER_TOO_SMALL. The cast cannot lose bits, as the sink never holds more
    // than the 32-bit size. If decoding throws, written is left unchanged.
    written = static_cast<uint32_t>(sink.written());
    progress.report(MZ_ARCEXTRACT_END, member.name, member.name, member.size, sink.written(), &info);
    return sink.overflowed() ? MZ_ERROR_BUFFER_TOO_SMALL : MZ_OK;
}

bool CabFamily::checkArchive(const std::string &path, int32_t mode) {
    cab::CheckDepth depth = cab::CheckDepth::Header;
    // The low three bits choose the depth and the flags are tested separately. A value that is
    // neither RAPID nor BASIC gets the full data check.
    switch (mode & 7) {
        case MZ_CHECKARCHIVE_RAPID: depth = cab::CheckDepth::Header; break;
        case MZ_CHECKARCHIVE_BASIC: depth = cab::CheckDepth::Structure; break;
        default: depth = cab::CheckDepth::Data; break;
    }
    // This flag only raises the shallowest check by one step; Structure and Data stay as chosen.
    if ((mode & MZ_CHECKARCHIVE_ALL) && depth == cab::CheckDepth::Header) depth = cab::CheckDepth::Structure;
    try {
        // A cabinet behind an executable stub is accepted only if the caller set the SFX flag.
        cab::checkCabinet(path, depth, (mode & MZ_CHECKARCHIVE_SFX) != 0);
        return true;
    } catch (...) {
        // Catches everything, so an unreadable file or a lack of memory gives the same false as a
        // damaged cabinet.
        return false;
    }
}

}  // namespace mizuru::cab32
