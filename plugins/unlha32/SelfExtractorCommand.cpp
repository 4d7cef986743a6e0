// s: a self-extracting program, one of our stubs followed by the archive.
#include "mizuru/arcapi.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/SelfExtractor.h"
#include "plugins/lzh/Archive.h"
#include "plugins/unlha32/Operations.h"

namespace mizuru::unlha32 {

int32_t makeSelfExtractor(const LhaRequest &request, plugin::OutputBuffer &messages) {
    requireArchive(request.archive);
    if (!request.names.empty())
        throw plugin::ArchiverError(MZ_ERROR_COMMAND_NAME,
                                    "s takes no names, only the archive and a directory ending in /");
    // Reading the headers checks that it is an LZH archive and finds where its bytes begin
    // (after a self-extracting program it may already have).
    const lzh::ArchiveReader reader(request.archive);
    const std::string output = plugin::selfExtractorPath(request.archive, request.baseDirectory);
    plugin::writeSelfExtractor(request.windowedProgram ? plugin::kWindowedStub : plugin::kConsoleStub, request.archive,
                               reader.start(), output);
    messages.add("made " + output);
    return MZ_OK;
}

}  // namespace mizuru::unlha32
