// s: a self-extracting program, our console program followed by the archive.
#include "mizuru/arcapi.h"
#include "plugins/bga32/Operations.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/SelfExtractor.h"

namespace mizuru::bga32 {

int32_t makeSelfExtractor(const BgaRequest &request, plugin::OutputBuffer &messages) {
    if (!request.names.empty())
        throw plugin::ArchiverError(MZ_ERROR_COMMAND_NAME,
                                    "s takes no names, only the archive and a directory ending in /");
    // Reading the headers checks that it is a BGA archive and finds where its bytes begin
    // (after a self-extracting program it may already have).
    const std::unique_ptr<bga::ArchiveReader> reader = openArchive(request.archive);
    // The program would carry the damage along and fail for its user.
    if (const std::optional<bga::Error> &damage = reader->trailingProblem())
        throw plugin::ArchiverError(damage->code(), std::string(damage->what()) + "; no program made");
    if (reader->members().empty())
        throw plugin::ArchiverError(MZ_WARNING_NOTHING_DONE, request.archive + " holds no members: no program made");
    const std::string output = plugin::selfExtractorPath(request.archive, request.baseDirectory);
    plugin::writeSelfExtractor(plugin::kConsoleStub, request.archive, reader->start(), output);
    messages.add("made " + output);
    return MZ_OK;
}

}  // namespace mizuru::bga32
