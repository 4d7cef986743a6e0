// The exported C entries of libunlha32.so: Unlha, UnlhaOpenArchive, UnlhaCloseArchive,
// UnlhaFindFirst, UnlhaFindNext, UnlhaExtractMem, UnlhaCheckArchive, UnlhaSetOwnerWindowEx,
// UnlhaKillOwnerWindowEx. The shared entry shape guards each one; this file reads the command
// text and hands it to the command its letter names.
#include "mizuru/arcapi.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/ArchiverLibrary.h"
#include "plugins/unlha32/ArchiveOutput.h"
#include "plugins/unlha32/LhaCommand.h"
#include "plugins/unlha32/LhaErrors.h"
#include "plugins/unlha32/Operations.h"

namespace mizuru::unlha32 {

// Turns a command text into a request and hands it to the function its letter selects, and
// likewise serves extraction to memory, listing and checking. The entries generated at the end of
// the file reach the commands through these static functions. Parsing happens inside
// translatingEngineErrors together with the work, so errors from both leave by the same route.
int32_t UnlhaFamily::runCommand(std::string_view text, const plugin::ProgressSender &progress,
                                plugin::OutputBuffer &messages) {
    return translatingEngineErrors([&]() -> int32_t {
        const LhaRequest request = parseLhaCommand(text);
        // Done before the switch, so a work directory that is refused stops the command before an
        // archive is opened, even for letters that only read.
        ArchiveOutput::checkWorkDirectory(request.workDirectory);
        switch (request.letter) {
            case 'u':
            case 'a': return packFiles(request, progress, messages);
            case 'f': return freshenMembers(request, progress, messages);
            case 'd': return deleteMembers(request, progress, messages);
            case 'x':
            case 'e': return extractMembers(request, progress, messages);
            case 't': return testMembers(request, messages);
            case 's': return makeSelfExtractor(request, messages);
            // A text without a letter also lands here, since the parser leaves letter at 0 for it.
            default:
                throw plugin::ArchiverError(MZ_ERROR_COMMAND_NAME, "no command letter given (u, a, f, d, x, e, t, s)");
        }
    });
}

int32_t UnlhaFamily::extractToMemory(std::string_view text, const plugin::ProgressSender &progress, void *buffer,
                                     uint32_t size, uint32_t &written) {
    return translatingEngineErrors([&] {
        // The text follows the same syntax but is parsed with BaseDirectory::Never, as the output
        // goes to memory; extractMemberToMemory then rejects a command letter.
        return extractMemberToMemory(parseLhaCommand(text, plugin::BaseDirectory::Never), progress,
                                     static_cast<uint8_t *>(buffer), size, written);
    });
}

plugin::MemberListing UnlhaFamily::listMembers(const std::string &path) {
    return translatingEngineErrors([&] { return readMemberList(path); });
}

// Needs no error translation, because passesCheck is noexcept and answers false instead.
bool UnlhaFamily::checkArchive(const std::string &path, int32_t mode) { return passesCheck(path, mode); }

}  // namespace mizuru::unlha32

// Stands outside the namespace, hence the qualified family name.
MZ_DEFINE_ARCHIVER_ENTRIES(Unlha, mizuru::unlha32::UnlhaFamily)
