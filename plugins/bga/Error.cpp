/*
 * Maps each failure kind to its MZ_* result code and builds the exception that carries both, along
 * with the subject it concerns.
 */
#include "plugins/bga/Error.h"

#include "mizuru/arcapi.h"

namespace mizuru::bga {

int32_t codeFor(ErrorKind kind) noexcept {
    // There is no default branch: a value outside the enumeration leaves the switch and gets
    // MZ_ERROR_UNEXPECTED.
    switch (kind) {
        case ErrorKind::ArchiveOpen: return MZ_ERROR_ARC_FILE_OPEN;
        case ErrorKind::NotArchive: return MZ_ERROR_NOT_ARC_FILE;
        case ErrorKind::HeaderChecksum: return MZ_ERROR_HEADER_CRC;
        case ErrorKind::HeaderBroken: return MZ_ERROR_HEADER_BROKEN;
        case ErrorKind::HeaderType: return MZ_ERROR_VERSION;
        case ErrorKind::Method: return MZ_ERROR_METHOD;
        case ErrorKind::Truncated: return MZ_ERROR_EOF;
        case ErrorKind::DataBroken: return MZ_ERROR_HUFFMAN_CODE;
        case ErrorKind::DataCrc: return MZ_ERROR_FILE_CRC;
        // Shares its code with DataCrc, so only kind() tells the two apart.
        case ErrorKind::SizeMismatch: return MZ_ERROR_FILE_CRC;
        case ErrorKind::BadName: return MZ_ERROR_NOT_FILENAME;
        case ErrorKind::NameTooLong: return MZ_ERROR_LONG_FILE_NAME;
        case ErrorKind::TooLarge: return MZ_ERROR_ADD_TO_LARGE;
        case ErrorKind::SourceOpen: return MZ_ERROR_FILE_OPEN;
        case ErrorKind::Read: return MZ_ERROR_CANNOT_READ;
        case ErrorKind::Write: return MZ_ERROR_CANNOT_WRITE;
        case ErrorKind::Cancelled: return MZ_ERROR_USER_CANCEL;
    }
    return MZ_ERROR_UNEXPECTED;
}

// Derives the code from the kind and leaves the rest to the other constructor.
Error::Error(ErrorKind kind, std::string subject, const std::string &detail)
    : Error(kind, codeFor(kind), std::move(subject), detail) {}

// The base class is initialised first, so the message is composed while `subject` is still intact;
// only then is it moved into subject_. An empty subject leaves just the detail, without a leading
// colon.
Error::Error(ErrorKind kind, int32_t code, std::string subject, const std::string &detail)
    : plugin::ArchiverError(code, subject.empty() ? detail : subject + ": " + detail),
      kind_(kind),
      subject_(std::move(subject)) {}

}  // namespace mizuru::bga
