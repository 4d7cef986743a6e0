// The one exception type of the ARJ engine. The kind tells a caller what went wrong in terms it
// can map onto its own result codes; the message names the member or the file.
#pragma once

#include <stdexcept>
#include <string>

namespace mizuru::arj {

enum class ErrorKind {
    NotAnArchive,  // no ARJ main header in the file
    HeaderBroken,  // a header is malformed (sizes, name, chain of volumes)
    HeaderCrc,     // a header's CRC-32 does not match
    Truncated,     // the archive ends inside a header or a member's data
    Method,        // a compression method this engine cannot decode
    Encrypted,     // a garbled (password-protected) member
    Unsupported,   // a member this engine does not extract (UNIX special file, unknown type)
    BadData,       // compressed data that cannot be decoded (Huffman table, match distance)
    DataCrc,       // decoded data does not match the member's CRC-32
    Volume,        // a volume of a multi-volume set is missing
    Open,          // a file could not be opened
    Read,          // reading a file failed
    Write,         // writing decoded data failed
    Cancelled      // the caller's progress callback asked to stop
};

class Error : public std::runtime_error {
public:
    Error(ErrorKind kind, const std::string &message) : std::runtime_error(message), kind_(kind) {}
    ErrorKind kind() const noexcept { return kind_; }

private:
    ErrorKind kind_;
};

}  // namespace mizuru::arj
