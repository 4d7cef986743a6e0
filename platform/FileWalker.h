// The file walker: the files that names and wildcard patterns select below a base directory,
// with recursion, the path rule, hidden files, date bounds and exclusions. It is the one
// listing behind both the component's file list and the archiver libraries' own expansion of
// names, so the two can never apply the rules differently.
//
// Wildcards: '*' any run, '?' one character, "*.*" every name (with or without a dot). Names
// compare case-sensitively, as the file system names files. A name that begins with '.' is
// hidden; nothing is a system file. The walker never changes the current directory: it works
// from a descriptor of the base directory, so it needs neither the current directory to exist
// nor anything of the process-wide state that another thread could change.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DateTime.h"

namespace mizuru::platform {

// True when name matches mask by the rules above.
bool MatchesMask(std::string_view name, std::string_view mask);
bool HasWildcard(std::string_view text);

// A date bound (options jo and job): YYMMDD, YYYYMMDD, YYMMDDhhmmss or YYYYMMDDhhmmss, optionally
// after a lower-case 'l', as a local date-time value. A date alone takes defaultTime ("000000"
// for an earliest bound, "235959" for a latest one), so that it covers the whole day. Two-digit
// years fall in the two-digit-year window around the current year (in 2024, 30 is 2030 and 80
// is 1980). Any other length, the empty and the unset string included, is no bound: 0.
// Non-digits or an impossible date or time raise EConvertError.
TDateTime ParseDateBound(std::string_view text, std::string_view defaultTime);

// The rules of one listing, by the archiver switches they stand for.
struct TListingRules {
    // r: 1 or more descends into subdirectories (hidden ones too, links to directories never);
    // 2 or more also takes a pattern that names a directory (or a link to one) as all files in
    // it. -1 (not given) or 0: no descent.
    int recursion = -1;
    // p: above 0, the descent happens only for patterns with a wildcard.
    int pathRule = -1;
    // a >= 1: hidden files are listed too.
    bool includeHidden = false;
    // jo / job: date bounds by ParseDateBound, both inclusive, compared with the last-write time.
    std::string earliest;
    std::string latest;
    // jx: patterns expanded by these same rules; a file they list is left out.
    std::vector<std::string> exclusions;
    // Files never listed, by identity (device and inode, links followed): the archive being
    // written, for instance. Paths relative to the current directory, not to the base.
    std::vector<std::string> skipFiles;
};

// Called once for every new name, as it is found; returning false stops the walk at once (no
// further entry, directory or pattern).
using TFoundFile = std::function<bool(const std::string& name)>;

// The files that `patterns` select below baseDir ("" for the current directory), each once, in
// the order found: for each pattern in turn, a directory's matching files in the order the
// system returns them, then its subdirectories in byte order of their names. An empty
// `patterns` lists every file. Names are relative to baseDir in the form found: a pattern
// without a directory gives "a.txt" and "sub/deep/a.txt", a pattern's directory part is kept as
// written ("sub/*.txt" gives "sub/a.txt", an absolute pattern absolute names). A pattern
// without a '/' is looked for in baseDir itself.
//
// Only regular files (and links to them) are listed; a dangling link, a device, a pipe or a
// socket never is. A directory that cannot be read is skipped, and a directory reached a second
// time within one pattern (a bind mount of an ancestor, for instance) is not walked again, so
// the walk always ends. Only byte-identical names are the same name.
//
// Raises EInOutError naming baseDir when it is not a directory that can be entered, and
// EConvertError for a malformed date bound; nothing is listed then.
std::vector<std::string> WalkFiles(const std::string& baseDir,
                                   const std::vector<std::string>& patterns,
                                   const TListingRules& rules, const TFoundFile& found = {});

}  // namespace mizuru::platform
