// The exported C entries of libbga32.so: Bga, BgaOpenArchive, BgaCloseArchive, BgaFindFirst,
// BgaFindNext, BgaExtractMem (not supported), BgaCheckArchive, BgaSetOwnerWindowEx and
// BgaKillOwnerWindowEx. The shared entry shape guards each one; this file reads the command
// text and hands it to the command its letter names.
#include "mizuru/arcapi.h"
#include "plugins/bga32/BgaCommand.h"
#include "plugins/bga32/Operations.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/ArchiverLibrary.h"

namespace mizuru::bga32 {

int32_t BgaFamily::runCommand(std::string_view text, const plugin::ProgressSender &progress,
                              plugin::OutputBuffer &messages) {
    const BgaRequest request = parseBgaCommand(text);
    switch (request.letter) {
        case 'a': return packFiles(request, progress, messages);
        case 'x': return extractMembers(request, progress, messages);
        case 'd': return deleteMembers(request, progress, messages);
        default: return makeSelfExtractor(request, messages);  // 's'
    }
}

int32_t BgaFamily::extractToMemory(std::string_view, const plugin::ProgressSender &, void *, uint32_t,
                                   uint32_t &written) {
    written = 0;
    throw plugin::ArchiverError(MZ_ERROR_NOT_SUPPORT, "this library does not extract to memory");
}

plugin::MemberListing BgaFamily::listMembers(const std::string &path) { return readMemberList(path); }

bool BgaFamily::checkArchive(const std::string &path, int32_t mode) { return passesCheck(path, mode); }

}  // namespace mizuru::bga32

MZ_DEFINE_ARCHIVER_ENTRIES(Bga, mizuru::bga32::BgaFamily)
