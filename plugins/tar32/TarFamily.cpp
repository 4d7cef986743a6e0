#include "plugins/tar32/TarFamily.h"

#include "plugins/libarchive/Extraction.h"
#include "plugins/tar32/TarCommand.h"
#include "plugins/tar32/TarCreate.h"

namespace mizuru::tar32 {

using plugin::ArchiverError;

namespace {

const libarchive::ReadFormats kTar = libarchive::ReadFormats::TarFamily;

int32_t extract(const TarRequest &request, const plugin::ProgressSender &progress, plugin::OutputBuffer &messages) {
    libarchive::ArchiveReader reader({request.archive}, kTar);
    libarchive::ExtractOptions options;
    options.destination = request.baseDirectory;
    options.patterns = plugin::WildcardSet(request.names);
    options.withPaths = request.withPaths;
    options.matchFileNames = request.matchFileNames;
    options.replace = libarchive::Replace::Always;  // as tar does
    options.expansionLimit = request.expansionLimit;
    return libarchive::extractMembers(reader, options, progress, messages);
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
    if (request.command != 0) throw ArchiverError(MZ_ERROR_COMMAND_NAME, "ExtractMem takes no command");
    if (request.names.size() != 1)
        throw ArchiverError(MZ_ERROR_NOT_FILENAME, "ExtractMem needs exactly one member name");
    return libarchive::extractToMemory({request.archive}, kTar, request.names.front(), {}, progress, buffer, size,
                                       written, request.expansionLimit);
}

plugin::MemberListing TarFamily::listMembers(const std::string &archive) {
    return libarchive::listMembers({archive}, kTar);
}

// Mode 0 (rapid) reads the first header; every other mode reads every member through, so a
// damaged compressed stream or a truncated member is found.
bool TarFamily::checkArchive(const std::string &archive, int32_t mode) {
    try {
        if ((mode & 7) == MZ_CHECKARCHIVE_RAPID && !(mode & MZ_CHECKARCHIVE_ALL)) {
            libarchive::ArchiveReader reader({archive}, kTar);
            reader.next();
            return true;
        }
        libarchive::readEverything({archive}, kTar, {});
        return true;
    } catch (...) {
        return false;
    }
}

int32_t archiveTypeOf(const std::string &path) {
    try {
        libarchive::ArchiveReader reader({path}, kTar);
        reader.next();
        const std::string compression = reader.compressionName();
        const bool bzip2 = compression == "bzip2";
        if (reader.isLoneCompressedFile()) return bzip2 ? kLoneBzip2File : kLoneCompressedFile;
        if (compression.empty()) return kTarPlain;
        if (bzip2) return kTarBzip2;
        if (compression == "gzip") return kTarGzip;
        if (compression.rfind("compress", 0) == 0) return kTarCompress;
        return kTarOtherCompression;
    } catch (...) {
        return kTarNone;
    }
}

}  // namespace mizuru::tar32
