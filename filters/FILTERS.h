// File list expansion: turns the names and patterns a caller gives into the final, filtered,
// sorted list of files to pack, relative to a base directory. The walk itself is the
// platform's file walker (platform/FileWalker.h), shared with the archiver libraries; this unit
// maps the option set onto its rules, reports each file found and returns the sorted list.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <mizuru/arcapi.h>

#include "archives/ArchiverOptions.h"
#include "archives/FileList.h"
#include "platform/StringList.h"

namespace mizuru {

// Called for every file added to the list, with state MZ_ARCEXTRACT_LISTING (2053) and a
// progress record whose source name is the file's; setting abort stops the listing.
using TListingCallback =
    std::function<void(int32_t state, MZ_EXTRACTINGINFOEX* lpEis, bool& abort)>;

// Lists the files of `files` under baseDir (the current directory when empty) by the filters
// of `options` (a, r, p, jo, job, jx; ji changes nothing, there are no short names), without
// changing the current directory. Afterwards options has r = -1, jo and job unset and p = 1
// (also after an abort). The result is sorted by platform::CompareNames; only byte-identical
// names are duplicates. Links to files are listed; links to directories are descended into
// only when named with r = 2 or more, and a directory that cannot be read is skipped.
// Raises platform::EInOutError (naming baseDir) when baseDir cannot be entered, and
// platform::EConvertError for a malformed jo or job.
std::unique_ptr<platform::TStringList> ExpandFileList(TArchiverOptions& options,
                                                      const std::string& baseDir,
                                                      const TFileList& files, bool& abort,
                                                      const TListingCallback& callback);

}  // namespace mizuru
