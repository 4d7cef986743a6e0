#include "plugins/common/ArchiverError.h"

#include <cerrno>
#include <cstring>

namespace mizuru::plugin {

int32_t codeForErrno(int error, int32_t fallback) noexcept {
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return MZ_ERROR_DISK_SPACE;
    case ENOMEM:
        return MZ_ERROR_ENOUGH_MEMORY;
    case ENAMETOOLONG:
        return MZ_ERROR_LONG_FILE_NAME;
    default:
        return fallback;
    }
}

std::string errnoMessage(const std::string &what, const std::string &path, int error) {
    return what + ": " + path + ": " + std::strerror(error);
}

}  // namespace mizuru::plugin
