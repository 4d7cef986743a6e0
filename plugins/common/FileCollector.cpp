/*
 * Lists the files to pack: the walker's names lose our temporary files, then are sorted and made
 * unique, and the walker's exceptions leave as ArchiverError.
 */
#include "plugins/common/FileCollector.h"

#include <utility>

#include "mizuru/arcapi.h"
#include "platform/Errors.h"
#include "platform/StringList.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/FileSystem.h"
#include "plugins/common/TemporaryFile.h"

namespace mizuru::plugin {

std::vector<std::string> collectFiles(const std::vector<std::string> &patterns, const CollectOptions &options) {
    try {
        std::vector<std::string> found = platform::WalkFiles(options.baseDirectory, patterns, options);
        // Only the last component is tested, so a directory with a temporary-looking name does not
        // hide the files below it.
        std::erase_if(found, [](const std::string &name) { return isTemporaryName(lastComponent(name)); });
        // Ignore keeps one copy of a name that several patterns found.
        platform::TStringList sorted(true, platform::TDuplicates::Ignore);
        sorted.AddMany(std::move(found));
        return sorted.Lines();
    } catch (const platform::EInOutError &error) {
        throw ArchiverError(MZ_ERROR_NOT_EXIST, error.what());
    } catch (const platform::EConvertError &error) {
        throw ArchiverError(MZ_ERROR_COMMAND_NAME, error.what());
    }
}

}  // namespace mizuru::plugin
