// A libzip source that reads one file from disk for packing, reporting progress as it goes and
// failing the write (so that the old archive stays whole) when the progress callback says stop.
#pragma once

#include <zip.h>

#include <string>

#include "plugins/zip/ZipEngine.h"

namespace mizuru::zip::detail {

struct PackProgress {
    const ProgressFn *callback = nullptr;
    bool cancelled = false;

    // Sends the event; false (and `cancelled` set) when the callback asked to stop.
    bool Send(const ProgressEvent &event);
};

// The source reads `diskPath`, whose size and time at listing are given; it stays owned by the
// archive once added. Returns nullptr with the archive's error set on failure.
zip_source_t *CreateFileSource(zip_t *za, const std::string &diskPath, const std::string &memberName,
                               uint64_t size, time_t mtime, PackProgress &progress);

}  // namespace mizuru::zip::detail
