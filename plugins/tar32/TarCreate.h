// Creating tar archives ("c"): the files to pack, walked like tar walks them, written with
// libarchive into a temporary file that replaces the archive only when complete.
#pragma once

#include <cstdint>

#include "plugins/common/OutputBuffer.h"
#include "plugins/common/Progress.h"
#include "plugins/tar32/TarCommand.h"

namespace mizuru::tar32 {

// Packs the request's names (relative to its base directory; a directory brings its whole tree,
// a wildcard the matching files of its directory) into request.archive: a tar stream in pax
// format (plain ustar headers where they suffice; GNU headers with -g), compressed as asked.
// A compressed archive whose name is not a tar name (notes.txt.gz, not notes.tar.gz or
// notes.tgz) and that receives exactly one regular file is that file compressed alone, as
// gzip, bzip2 or compress would write it. Returns the result code; failures throw
// ArchiverError, and the old archive stays whole.
int32_t createArchive(const TarRequest &request, const plugin::ProgressSender &progress,
                      plugin::OutputBuffer &messages);

// Whether the archive's name says tar (".tar" before its last suffix, or .tgz, .taz, .tbz,
// .tbz2, .tb2, .tar itself); a compressed archive with another name may hold a lone file.
bool hasTarName(const std::string &archive);

}  // namespace mizuru::tar32
