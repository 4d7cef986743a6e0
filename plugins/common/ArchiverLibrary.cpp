/*
 * Passes the handle and owner-window entries on to the archive table and the owner-window state,
 * each inside guarded, which holds the busy flag for the length of the call. The table's own
 * codes, such as the one for an unknown handle, are plain return values; only exceptions are
 * translated by the guard.
 */
#include "plugins/common/ArchiverLibrary.h"

namespace mizuru::plugin {

int32_t ArchiverLibrary::closeArchive(MZ_HARC handle) noexcept {
    // With ResultCode the first argument is never returned, since each kind of exception has its
    // own code.
    return guarded<int32_t>(MZ_ERROR_UNEXPECTED, OnFailure::ResultCode, [&] { return archives_.close(handle); });
}

int32_t ArchiverLibrary::findFirst(MZ_HARC handle, const char *wildcard, void *record) noexcept {
    return guarded<int32_t>(MZ_ERROR_UNEXPECTED, OnFailure::ResultCode,
                            [&] { return archives_.findFirst(handle, wildcard, record); });
}

int32_t ArchiverLibrary::findNext(MZ_HARC handle, void *record) noexcept {
    return guarded<int32_t>(MZ_ERROR_UNEXPECTED, OnFailure::ResultCode,
                            [&] { return archives_.findNext(handle, record); });
}

int32_t ArchiverLibrary::memberInfo64(MZ_HARC handle, MZ_MEMBERINFO64 *record) noexcept {
    return guarded<int32_t>(MZ_ERROR_UNEXPECTED, OnFailure::ResultCode,
                            [&] { return archives_.memberInfo64(handle, record); });
}

int32_t ArchiverLibrary::setOwnerWindow(MZ_HWND window, void *callback) noexcept {
    // A call refused because the library is busy also gives 0, just as when set returns false.
    return guarded<int32_t>(0, OnFailure::Fallback, [&] { return owners_.set(window, callback) ? 1 : 0; });
}

int32_t ArchiverLibrary::killOwnerWindow(MZ_HWND window) noexcept {
    return guarded<int32_t>(0, OnFailure::Fallback, [&] { return owners_.kill(window) ? 1 : 0; });
}

ArchiverLibrary &thisLibrary() {
    static ArchiverLibrary library;
    return library;
}

}  // namespace mizuru::plugin
