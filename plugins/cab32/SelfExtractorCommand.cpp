// -f: a self-extracting program, our console stub followed by the cabinet.
#include "mizuru/arcapi.h"
#include "plugins/cab/CabReader.h"
#include "plugins/cab32/CabCommands.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/SelfExtractor.h"

namespace mizuru::cab32 {

int32_t makeSelfExtractor(const plugin::ParsedCommand &command, plugin::OutputBuffer &messages) {
    if (!command.names.empty())
        throw plugin::ArchiverError(MZ_ERROR_COMMAND_NAME,
                                    "-f takes no names, only the cabinet and a directory ending in /");
    // Opening it checks that it is a cabinet and finds where it begins (after a self-extracting
    // program it may already have).
    const cab::Cabinet cabinet(command.archive);
    const std::string output = plugin::selfExtractorPath(command.archive, command.baseDirectory);
    plugin::writeSelfExtractor(plugin::kConsoleStub, command.archive, cabinet.layout().base, output);
    messages.add("made " + output);
    return MZ_OK;
}

}  // namespace mizuru::cab32
