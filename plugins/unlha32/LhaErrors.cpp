/*
 * Maps the engine's error kinds to the interface's result codes, and tells damage to a single
 * member from failures that concern the whole command.
 */
#include "plugins/unlha32/LhaErrors.h"

#include "mizuru/arcapi.h"

namespace mizuru::unlha32 {

// The switch has no default on purpose of the mapping: a compiler that warns about unhandled
// enumerators can then point at a new kind. Until it has a case it comes out as
// MZ_ERROR_UNEXPECTED.
int32_t resultCodeOf(lzh::ErrorKind kind) noexcept {
    switch (kind) {
        case lzh::ErrorKind::NotAnArchive: return MZ_ERROR_NOT_ARC_FILE;
        case lzh::ErrorKind::HeaderBroken: return MZ_ERROR_HEADER_BROKEN;
        case lzh::ErrorKind::HeaderCrc: return MZ_ERROR_HEADER_CRC;
        case lzh::ErrorKind::Truncated: return MZ_ERROR_EOF;
        case lzh::ErrorKind::Method: return MZ_ERROR_METHOD;
        case lzh::ErrorKind::HuffmanTable: return MZ_ERROR_HUFFMAN_CODE;
        case lzh::ErrorKind::DataCrc: return MZ_ERROR_FILE_CRC;
        case lzh::ErrorKind::TooLarge: return MZ_ERROR_ADD_TO_LARGE;
        case lzh::ErrorKind::NameTooLong: return MZ_ERROR_LONG_FILE_NAME;
        case lzh::ErrorKind::Read: return MZ_ERROR_CANNOT_READ;
        case lzh::ErrorKind::Write: return MZ_ERROR_CANNOT_WRITE;
        case lzh::ErrorKind::Open: return MZ_ERROR_FILE_OPEN;
        case lzh::ErrorKind::Cancelled: return MZ_ERROR_USER_CANCEL;
    }
    return MZ_ERROR_UNEXPECTED;
}

// A kind not listed here counts as ending the command, so a new kind of member damage must be
// added by hand.
bool spoilsOneMember(lzh::ErrorKind kind) noexcept {
    switch (kind) {
        case lzh::ErrorKind::HeaderBroken:
        case lzh::ErrorKind::HeaderCrc:
        case lzh::ErrorKind::Truncated:
        case lzh::ErrorKind::Method:
        case lzh::ErrorKind::HuffmanTable:
        case lzh::ErrorKind::DataCrc: return true;
        default: return false;
    }
}

}  // namespace mizuru::unlha32
