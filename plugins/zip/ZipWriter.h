// Writing an archive front to back: member headers and data, then the central directory and
// the end records, with Zip64 fields and records where a size, an offset or the count of
// members needs them. What is written: host Unix, "version made by" 6.3; names as UTF-8, with
// the UTF-8 flag when they are not ASCII; the modification time as DOS time and in the Unix
// time field (0x5455); no data descriptors (the sizes are written into each member header once
// its data is written).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "plugins/common/AtomicFile.h"
#include "plugins/zip/ZipDirectory.h"

namespace mizuru::zip::detail {

class ZipWriter {
public:
    // Writes into the temporary file of `out` from its start.
    explicit ZipWriter(plugin::AtomicFile &out);

    // Copies member `index` of `old` with its compressed bytes unchanged: a fresh header from
    // its central entry and its own header's extra fields. Throws ZipError.
    void copyMember(const ZipDirectory &old, uint64_t index);

    // A directory member (name ends with '/').
    void addDirectory(const std::string &name, const struct stat &st);

    // A file member: its header, then its data, then its sizes and CRC. `size` is its size
    // when listed (a Zip64 header is reserved for a file near 4 GiB).
    void beginFile(const std::string &name, const struct stat &st);
    void writeData(const void *data, std::size_t size);
    // Throws ZipError(MZ_ERROR_ADD_TO_LARGE) when the member outgrew a header without Zip64.
    void endFile(uint16_t method, uint32_t crc, uint64_t size, uint64_t compressedSize);

    // Writes the central directory and the end records.
    void finish(const std::string &comment);

    std::size_t members() const { return written_.size(); }

private:
    void write(const void *data, std::size_t size);
    void flush();
    void writeLocalHeader(const CentralEntry &entry, const std::string &localExtra, bool zip64);

    plugin::AtomicFile &out_;
    std::vector<unsigned char> buffer_;
    uint64_t position_ = 0;  // bytes written (buffer included)
    std::vector<CentralEntry> written_;
    bool openFileZip64_ = false;  // the file being written has a Zip64 header
};

}  // namespace mizuru::zip::detail
