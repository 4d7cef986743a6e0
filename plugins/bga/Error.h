// The one exception type of the BGA engine. It is an ArchiverError, so a library over the engine
// gets the MZ_* result code from code() without translating; the kind and the member name are
// there for callers that want to tell failures apart.
#pragma once

#include <string>

#include "plugins/common/ArchiverError.h"

namespace mizuru::bga {

enum class ErrorKind {
    ArchiveOpen,     // the archive cannot be opened or read            MZ_ERROR_ARC_FILE_OPEN
    NotArchive,      // no member header where the archive begins       MZ_ERROR_NOT_ARC_FILE
    HeaderChecksum,  // a header does not match its checksum            MZ_ERROR_HEADER_CRC
    HeaderBroken,    // a header's fields contradict each other         MZ_ERROR_HEADER_BROKEN
    HeaderType,      // a header type this engine does not know         MZ_ERROR_VERSION
    Method,          // a method other than "GZIP" and "BZ2"            MZ_ERROR_METHOD
    Truncated,       // the archive ends inside a header or member      MZ_ERROR_EOF
    DataBroken,      // the compressed data cannot be decoded           MZ_ERROR_HUFFMAN_CODE
    DataCrc,         // decoded data does not match its CRC             MZ_ERROR_FILE_CRC
    SizeMismatch,    // decoded data is not as long as the header says  MZ_ERROR_FILE_CRC
    BadName,         // a name that cannot be stored or used            MZ_ERROR_NOT_FILENAME
    NameTooLong,     // a name part longer than 65535 bytes             MZ_ERROR_LONG_FILE_NAME
    TooLarge,        // a member of 4 GiB or more                       MZ_ERROR_ADD_TO_LARGE
    SourceOpen,      // a file to pack cannot be opened                 MZ_ERROR_FILE_OPEN
    Read,            // reading a file to pack failed                   MZ_ERROR_CANNOT_READ
    Write,           // writing the archive failed                      MZ_ERROR_CANNOT_WRITE
    Cancelled        // the progress callback asked to stop             MZ_ERROR_USER_CANCEL
};

// The result code that goes with a kind.
int32_t codeFor(ErrorKind kind) noexcept;

class Error : public plugin::ArchiverError {
public:
    // `subject` is what the failure concerns: the member name (UTF-8) or a file path. The message
    // reads "subject: detail".
    Error(ErrorKind kind, std::string subject, const std::string &detail);
    Error(ErrorKind kind, int32_t code, std::string subject, const std::string &detail);

    ErrorKind kind() const noexcept { return kind_; }
    const std::string &subject() const noexcept { return subject_; }

private:
    ErrorKind kind_;
    std::string subject_;
};

}  // namespace mizuru::bga
