// The exported C entries of libunarj32j.so: Unarj, UnarjOpenArchive, UnarjCloseArchive,
// UnarjFindFirst, UnarjFindNext, UnarjExtractMem, UnarjCheckArchive, UnarjSetOwnerWindowEx,
// UnarjKillOwnerWindowEx. The shared entry shape guards each one; this file reads the command
// text and hands it to the command its letter names.
#include "mizuru/arcapi.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/ArchiverLibrary.h"
#include "plugins/unarj32j/ArjErrors.h"
#include "plugins/unarj32j/Operations.h"

namespace mizuru::unarj32j {

int32_t UnarjFamily::runCommand(std::string_view text, const plugin::ProgressSender &progress,
                                plugin::OutputBuffer &messages) {
    return translatingEngineErrors([&]() -> int32_t {
        const ArjRequest request = parseArjCommand(text);
        switch (request.letter) {
            case 'x':
            case 'e': return extractMembers(request, progress, messages);
            case 't': return testMembers(request, messages);
            default: throw plugin::ArchiverError(MZ_ERROR_COMMAND_NAME, "no command letter given (x, e, t)");
        }
    });
}

int32_t UnarjFamily::extractToMemory(std::string_view text, const plugin::ProgressSender &progress, void *buffer,
                                     uint32_t size, uint32_t &written) {
    return translatingEngineErrors([&] {
        return extractMemberToMemory(parseArjCommand(text), progress, static_cast<uint8_t *>(buffer), size, written);
    });
}

plugin::MemberListing UnarjFamily::listMembers(const std::string &path) {
    return translatingEngineErrors([&] { return readMemberList(path); });
}

bool UnarjFamily::checkArchive(const std::string &path, int32_t mode) { return passesCheck(path, mode); }

}  // namespace mizuru::unarj32j

MZ_DEFINE_ARCHIVER_ENTRIES(Unarj, mizuru::unarj32j::UnarjFamily)
