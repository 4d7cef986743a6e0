// The one exception type of the LZH engine. The kind tells a caller what went wrong in terms
// it can map onto its own result codes; the message names the member or file.
#pragma once

#include <stdexcept>
#include <string>

namespace mizuru::lzh {

enum class ErrorKind {
    NotAnArchive,  // no LZH header where one should start
    HeaderBroken,  // a header is malformed (sizes, lengths, chain)
    HeaderCrc,     // a header checksum or header CRC does not match
    Truncated,     // the archive ends inside a header or a member's data
    Method,        // a compression method this engine cannot decode
    HuffmanTable,  // a bad Huffman table or code in compressed data
    DataCrc,       // decoded data does not match the member's CRC-16
    TooLarge,      // a file too large for what this engine writes
    NameTooLong,   // a name too long for a header
    Read,          // reading a file failed
    Write,         // writing a file failed
    Open,          // a file could not be opened
    Cancelled      // the caller's progress callback asked to stop
};

class Error : public std::runtime_error {
public:
    Error(ErrorKind kind, const std::string &message) : std::runtime_error(message), kind_(kind) {}
    ErrorKind kind() const noexcept { return kind_; }

private:
    ErrorKind kind_;
};

}  // namespace mizuru::lzh
