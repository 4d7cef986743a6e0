// File list expansion: turns the names and patterns a caller gives into the final, filtered,
// sorted list of files to pack, relative to a base directory.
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
using TListingCallback = std::function<void(int32_t state, MZ_EXTRACTINGINFOEX* lpEis, bool& abort)>;

// Lists the files of `files` under baseDir by the filters of `options` (a, r, p, ji, jo, job,
// jx), entering baseDir for the duration and restoring the current directory on the way out,
// also on errors. Afterwards options has r = -1, jo and job unset and p = 1 (also after an
// abort). The result is sorted by platform::CompareNames; only byte-identical names are
// duplicates. Links to files are listed; links to directories are never descended into, and
// a directory that cannot be read is skipped.
// Raises platform::EInOutError (naming baseDir) when baseDir cannot be entered, and
// platform::EConvertError for a malformed jo or job.
std::unique_ptr<platform::TStringList> ExpandFileList(TArchiverOptions& options,
                                                      const std::string& baseDir,
                                                      const TFileList& files, bool& abort,
                                                      const TListingCallback& callback);

// Lists the files matching `patterns` (all files of the current directory when patterns is
// empty and scanAllWhenEmpty), leaving out those in `exclusions`.
std::unique_ptr<platform::TStringList> BuildFileList(const TArchiverOptions& options,
                                                     const platform::TStrings* patterns,
                                                     const platform::TStringList* exclusions,
                                                     const TListingCallback& callback, bool& abort,
                                                     bool scanAllWhenEmpty);

// dir + '/' + name, with exactly one '/' between them; name alone for an empty dir.
std::string JoinPath(const std::string& dir, const std::string& name);

}  // namespace mizuru
