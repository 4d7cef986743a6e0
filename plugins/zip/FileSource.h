// A libzip source that reads one file from disk for packing, reporting progress as it goes and
// failing the write (so that the old archive stays whole) when the progress callback says stop.
//
// With a Deflater the source hands libzip finished deflate data (libzip copies it as it is):
// one zlib stream serves every file of a pack, reset between files, instead of a new stream and
// its quarter megabyte of tables for each file. Small files are compressed whole first and
// stored instead when deflating does not make them smaller.
#pragma once

#include <zip.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "plugins/zip/ZipEngine.h"

namespace mizuru::zip::detail {

struct PackProgress {
    const ProgressFn *callback = nullptr;
    bool cancelled = false;

    // Sends the event; false (and `cancelled` set) when the callback asked to stop.
    bool Send(const ProgressEvent &event);
};

// The deflate state and buffers shared by the sources of one pack.
class Deflater {
public:
    explicit Deflater(int level);  // 1..9; throws ZipError
    ~Deflater();
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;

    z_stream &stream() { return stream_; }
    std::vector<unsigned char> input;
    std::vector<unsigned char> output;

private:
    z_stream stream_{};
};

// The source reads `diskPath`, whose size and time at listing are given; it stays owned by the
// archive once added. Without a deflater it gives the bytes as they are (the member is then
// stored, or compressed by libzip). Returns nullptr with the archive's error set on failure.
zip_source_t *CreateFileSource(zip_t *za, const std::string &diskPath, const std::string &memberName,
                               uint64_t size, time_t mtime, PackProgress &progress, Deflater *deflater);

}  // namespace mizuru::zip::detail
