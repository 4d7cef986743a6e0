/*
 * Maps each kind of ARJ engine error to the result code that callers of the library receive.
 */
#include "plugins/unarj32j/ArjErrors.h"

#include "mizuru/arcapi.h"

namespace mizuru::unarj32j {

using arj::ErrorKind;

int32_t resultCodeOf(ErrorKind kind) noexcept {
    // Without a default label, compilers can warn when a new ErrorKind has no case here.
    switch (kind) {
        case ErrorKind::NotAnArchive: return MZ_ERROR_NOT_ARC_FILE;
        case ErrorKind::HeaderBroken: return MZ_ERROR_HEADER_BROKEN;
        case ErrorKind::HeaderCrc: return MZ_ERROR_HEADER_CRC;
        case ErrorKind::Truncated: return MZ_ERROR_EOF;
        case ErrorKind::Method: return MZ_ERROR_METHOD;
        case ErrorKind::Encrypted: return MZ_ERROR_PASSWORD_FILE;
        case ErrorKind::Unsupported: return MZ_ERROR_NOT_SUPPORT;
        case ErrorKind::BadData: return MZ_ERROR_HUFFMAN_CODE;
        case ErrorKind::DataCrc: return MZ_ERROR_FILE_CRC;
        // The same code requireArchive gives for a missing archive, as a missing volume is also a
        // file not found.
        case ErrorKind::Volume: return MZ_ERROR_NOT_FIND_ARC_FILE;
        case ErrorKind::Open: return MZ_ERROR_ARC_FILE_OPEN;
        case ErrorKind::Read: return MZ_ERROR_CANNOT_READ;
        case ErrorKind::Write: return MZ_ERROR_CANNOT_WRITE;
        case ErrorKind::Cancelled: return MZ_ERROR_USER_CANCEL;
    }
    // Reached only by a value that none of the cases names.
    return MZ_ERROR_UNEXPECTED;
}

}  // namespace mizuru::unarj32j
