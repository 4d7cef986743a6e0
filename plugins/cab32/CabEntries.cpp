// The exported C entries of libcab32.so. Each turns every exception into its result code, so
// no C++ exception crosses the library's boundary.
#include <string>

#include "mizuru/arcapi.h"
#include "plugins/cab32/CabCommands.h"
#include "plugins/common/ArchiveTable.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/Progress.h"

#define MZ_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

mizuru::plugin::OwnerWindows &owners() {
    static mizuru::plugin::OwnerWindows table;
    return table;
}

mizuru::plugin::ArchiveTable &openArchives() {
    static mizuru::plugin::ArchiveTable table;
    return table;
}

}  // namespace

namespace plugin = mizuru::plugin;
namespace cab32 = mizuru::cab32;

MZ_EXPORT int32_t Cab(MZ_HWND window, const char *command, char *output, uint32_t size) {
    return plugin::guardCommand(output, size, [&](plugin::OutputBuffer &messages) -> int32_t {
        if (!command) throw plugin::ArchiverError(MZ_ERROR_COMMAND_NAME, "no command text");
        const plugin::ProgressSender progress(owners(), window);
        return cab32::runCommand(progress, command, messages);
    });
}

MZ_EXPORT MZ_HARC CabOpenArchive(MZ_HWND, const char *archive, uint32_t) {
    return plugin::guardEntry<MZ_HARC>(0, [&]() -> MZ_HARC {
        if (!archive || !*archive) return 0;
        return openArchives().open(archive, cab32::listMembers(archive));
    });
}

MZ_EXPORT int32_t CabCloseArchive(MZ_HARC archive) {
    return plugin::guardEntry<int32_t>(MZ_ERROR_UNEXPECTED, [&] { return openArchives().close(archive); });
}

MZ_EXPORT int32_t CabFindFirst(MZ_HARC archive, const char *wildcard, void *info) {
    return plugin::guardEntry<int32_t>(MZ_ERROR_UNEXPECTED, [&] { return openArchives().findFirst(archive, wildcard, info); }, true);
}

MZ_EXPORT int32_t CabFindNext(MZ_HARC archive, void *info) {
    return plugin::guardEntry<int32_t>(MZ_ERROR_UNEXPECTED, [&] { return openArchives().findNext(archive, info); }, true);
}

MZ_EXPORT int32_t CabExtractMem(MZ_HWND window, const char *command, void *buffer, uint32_t size, void *, void *,
                                uint32_t *written) {
    return plugin::guardEntry<int32_t>(MZ_ERROR_UNEXPECTED, [&]() -> int32_t {
        if (written) *written = 0;
        if (!command) throw plugin::ArchiverError(MZ_ERROR_COMMAND_NAME, "no command text");
        const plugin::ProgressSender progress(owners(), window);
        return cab32::extractToMemory(progress, command, buffer, size, written);
    }, true);
}

MZ_EXPORT int32_t CabCheckArchive(const char *archive, int32_t mode) {
    if (!archive) return 0;
    return cab32::checkArchive(archive, mode) ? 1 : 0;
}

MZ_EXPORT int32_t CabSetOwnerWindowEx(MZ_HWND window, void *callback) {
    return plugin::guardEntry<int32_t>(0, [&] { return owners().set(window, callback) ? 1 : 0; });
}

MZ_EXPORT int32_t CabKillOwnerWindowEx(MZ_HWND window) {
    return plugin::guardEntry<int32_t>(0, [&] { return owners().kill(window) ? 1 : 0; });
}
