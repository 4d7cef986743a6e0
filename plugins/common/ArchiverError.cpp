/*
 * Turns errno values into result codes and messages, which fileError joins in one exception.
 */
#include "plugins/common/ArchiverError.h"

#include <cerrno>
#include <cstring>

namespace mizuru::plugin {

bool isStorageFull(int error) noexcept { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

int32_t codeForErrno(int error, int32_t fallback) noexcept {
    if (isStorageFull(error)) return MZ_ERROR_CANNOT_WRITE;
    if (error == ENOMEM) return MZ_ERROR_ENOUGH_MEMORY;
    if (error == ENAMETOOLONG) return MZ_ERROR_LONG_FILE_NAME;
    // ENOENT, for example, has no case above, so the caller's fallback comes back unchanged.
    return fallback;
}

std::string errnoMessage(const std::string &what, const std::string &path, int error) {
    return what + ": " + path + ": " + std::strerror(error);
}

// The errno value comes in as an argument, so callers must save it before another call can
// overwrite it.
ArchiverError fileError(int32_t fallback, const std::string &what, const std::string &path, int error) {
    return ArchiverError(codeForErrno(error, fallback), errnoMessage(what, path, error), error);
}

}  // namespace mizuru::plugin
