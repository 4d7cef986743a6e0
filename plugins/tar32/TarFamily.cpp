/*
 * Runs tar command texts and archive queries, reading through libarchive limited to the tar
 * formats. A command text is parsed into a TarRequest before anything is opened; creation then
 * goes to createArchive, while extraction, ExtractMem, listing and checking each open their own
 * ArchiveMembers for the shared plugin driver, so no state passes between calls. Command failures
 * are thrown, whereas the check and the type query catch everything and answer false or kTarNone.
 */
#include "plugins/tar32/TarFamily.h"

#include "plugins/common/ExtractionDriver.h"
#include "plugins/libarchive/Members.h"
#include "plugins/tar32/TarCommand.h"
#include "plugins/tar32/TarCreate.h"

namespace mizuru::tar32 {

using plugin::ArchiverError;

namespace {

const libarchive::ReadFormats kTar = libarchive::ReadFormats::TarFamily;

int32_t extract(const TarRequest &request, const plugin::ProgressSender &progress, plugin::OutputBuffer &messages) {
    libarchive::ArchiveMembers members({request.archive}, kTar);
    const plugin::WildcardSet patterns(request.names);
    plugin::ExtractRules rules;
    rules.destination = request.baseDirectory;
    rules.withPaths = request.withPaths;
    rules.separators = plugin::Separators::Unix;  // tar names are bytes: only "/" separates
    // The lambda holds patterns and request by reference; both outlive the extractMembers call
    // below that uses it.
    rules.selects = [&](const plugin::ArchiveMember &member) {
        return libarchive::selects(patterns, member.info.name, request.matchFileNames);
    };
    // True only when the command named members, so extracting a whole archive that turns out empty
    // is not treated as names that matched nothing.
    rules.nothingChosenIsNothingDone = !patterns.empty();
    // As tar does: files in the way are replaced, and a later copy of a member (tar -r appends
    // one) replaces the earlier.
    rules.laterCopyWins = true;
    rules.expansionLimit = request.expansionLimit;
    return plugin::extractMembers(members, rules, progress, messages);
}

}  // namespace

int32_t TarFamily::runCommand(std::string_view text, const plugin::ProgressSender &progress,
                              plugin::OutputBuffer &messages) {
    const TarRequest request = parseTarCommand(text);
    if (request.command == 'c') return createArchive(request, progress, messages);
    if (request.command == 'x') return extract(request, progress, messages);
    throw ArchiverError(MZ_ERROR_COMMAND_NAME, "no command: the text must begin with c or x");
}

int32_t TarFamily::extractToMemory(std::string_view text, const plugin::ProgressSender &progress, void *buffer,
                                   uint32_t size, uint32_t &written) {
    const TarRequest request = parseTarCommand(text);
    // A text with a command letter is refused here, before the archive is opened.
    if (request.command != 0) throw ArchiverError(MZ_ERROR_COMMAND_NAME, "ExtractMem takes no command");
    if (request.names.size() != 1)
        throw ArchiverError(MZ_ERROR_NOT_FILENAME, "ExtractMem needs exactly one member name");
    libarchive::ArchiveMembers members({request.archive}, kTar);
    return plugin::extractToMemory(members, request.names.front(), request.expansionLimit, progress,
                                   static_cast<uint8_t *>(buffer), size, written);
}

plugin::MemberListing TarFamily::listMembers(const std::string &archive) {
    libarchive::ArchiveMembers members({archive}, kTar);
    return plugin::listMembers(members);
}

// Mode 0 (rapid) reads the first header; every other mode reads every member through to the
// end of the compressed stream, so a damaged stream, a failed gzip CRC or a truncated member is
// found.
bool TarFamily::checkArchive(const std::string &archive, int32_t mode) {
    try {
        libarchive::ArchiveMembers members({archive}, kTar);
        // The low three bits hold the depth; the MZ_CHECKARCHIVE_ALL bit turns even a rapid check
        // into the full read below.
        if ((mode & 7) == MZ_CHECKARCHIVE_RAPID && !(mode & MZ_CHECKARCHIVE_ALL)) {
            plugin::ArchiveMember first;
            // The result is ignored: an archive without members passes too, and only an exception
            // fails the rapid check.
            members.next(first);
            return true;
        }
        plugin::OutputBuffer messages;
        // Codes from 0x8000 up fail the archive, lower ones pass; the messages are dropped with
        // the local buffer.
        return plugin::testMembers(members, {}, messages) < 0x8000;
    } catch (...) {
        return false;
    }
}

int32_t archiveTypeOf(const std::string &path) {
    try {
        libarchive::ArchiveReader reader({path}, kTar);
        // libarchive settles the format only on reading the first header, so this must precede the
        // questions below.
        reader.next();
        const std::string compression = reader.compressionName();
        const bool bzip2 = compression == "bzip2";
        // Asked before the compression tests, because a lone gzip file also reports "gzip" and
        // would come out as 2 instead of 5.
        if (reader.isLoneCompressedFile()) return bzip2 ? kLoneBzip2File : kLoneCompressedFile;
        if (compression.empty()) return kTarPlain;
        if (bzip2) return kTarBzip2;
        if (compression == "gzip") return kTarGzip;
        // Compared as a prefix, since libarchive's name for this filter goes on after the word:
        // "compress (.Z)".
        if (compression.rfind("compress", 0) == 0) return kTarCompress;
        return kTarOtherCompression;
    } catch (...) {
        return kTarNone;
    }
}

}  // namespace mizuru::tar32
