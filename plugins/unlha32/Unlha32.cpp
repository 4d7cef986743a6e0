// The exported entry points of libunlha32.so. Each one guards against exceptions and maps
// them to result codes; the work is in Operations.cpp.
#include <atomic>

#include "mizuru/arcapi.h"
#include "plugins/common/ArchiveTable.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/Progress.h"
#include "plugins/unlha32/LhaCommand.h"
#include "plugins/unlha32/LhaErrors.h"
#include "plugins/unlha32/Operations.h"

#define UNLHA_EXPORT extern "C" __attribute__((visibility("default")))

using namespace mizuru;
using plugin::ArchiverError;

namespace {

plugin::OwnerWindows &owners() {
    static plugin::OwnerWindows instance;
    return instance;
}

plugin::ArchiveTable &openArchives() {
    static plugin::ArchiveTable instance;
    return instance;
}

// A command entry called again while one runs (say, from a progress handler) is refused.
std::atomic<bool> busy{false};
class BusyGuard {
public:
    BusyGuard() {
        if (busy.exchange(true)) throw ArchiverError(MZ_ERROR_ALREADY_RUNNING, "the library is busy with another command");
    }
    ~BusyGuard() { busy = false; }
};

}  // namespace

UNLHA_EXPORT int32_t Unlha(MZ_HWND window, const char *command, char *output, uint32_t size) {
    return plugin::guardCommand(output, size, [&](plugin::OutputBuffer &messages) -> int32_t {
        BusyGuard guard;
        if (!command) throw ArchiverError(MZ_ERROR_COMMAND_NAME, "no command text");
        return unlha32::translatingEngineErrors([&] {
            unlha32::LhaRequest request = unlha32::parseLhaCommand(command);
            return unlha32::runCommand(request, plugin::ProgressSender(owners(), window), messages);
        });
    });
}

UNLHA_EXPORT int32_t UnlhaExtractMem(MZ_HWND window, const char *command, void *buffer,
                                     uint32_t size, void *, void *, uint32_t *written) {
    if (written) *written = 0;
    return plugin::guardEntry<int32_t>(MZ_ERROR_UNEXPECTED, [&]() -> int32_t {
        BusyGuard guard;
        if (!command) throw ArchiverError(MZ_ERROR_COMMAND_NAME, "no command text");
        return unlha32::translatingEngineErrors([&] {
            unlha32::LhaRequest request = unlha32::parseLhaCommand(command);
            return unlha32::extractToMemory(request, plugin::ProgressSender(owners(), window),
                                            static_cast<uint8_t *>(buffer), size, written);
        });
    }, true);
}

UNLHA_EXPORT MZ_HARC UnlhaOpenArchive(MZ_HWND, const char *archive, uint32_t) {
    return plugin::guardEntry<MZ_HARC>(0, [&]() -> MZ_HARC {
        if (!archive) return 0;
        return unlha32::translatingEngineErrors(
            [&] { return openArchives().open(archive, unlha32::listMembers(archive)); });
    });
}

UNLHA_EXPORT int32_t UnlhaCloseArchive(MZ_HARC handle) {
    return plugin::guardEntry<int32_t>(MZ_ERROR_UNEXPECTED, [&] { return openArchives().close(handle); }, true);
}

UNLHA_EXPORT int32_t UnlhaFindFirst(MZ_HARC handle, const char *wildcard, void *info) {
    return plugin::guardEntry<int32_t>(
        MZ_ERROR_UNEXPECTED, [&] { return openArchives().findFirst(handle, wildcard, info); }, true);
}

UNLHA_EXPORT int32_t UnlhaFindNext(MZ_HARC handle, void *info) {
    return plugin::guardEntry<int32_t>(
        MZ_ERROR_UNEXPECTED, [&] { return openArchives().findNext(handle, info); }, true);
}

UNLHA_EXPORT int32_t UnlhaCheckArchive(const char *archive, int32_t mode) {
    if (!archive) return 0;
    return unlha32::checkArchive(archive, mode) ? 1 : 0;
}

UNLHA_EXPORT int32_t UnlhaSetOwnerWindowEx(MZ_HWND window, void *callback) {
    return plugin::guardEntry<int32_t>(0, [&] { return owners().set(window, callback) ? 1 : 0; });
}

UNLHA_EXPORT int32_t UnlhaKillOwnerWindowEx(MZ_HWND window) {
    return plugin::guardEntry<int32_t>(0, [&] { return owners().kill(window) ? 1 : 0; });
}
