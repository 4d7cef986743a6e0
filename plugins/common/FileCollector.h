// Listing the files to pack when a library expands the names itself: patterns relative to a
// base directory, recursion (-r), the path rule (-p), hidden files (-a), date bounds
// (-jo/-job), exclusions (-jx), sorted without duplicates. Mirrors the component's own
// listing, with POSIX paths.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mizuru::plugin {

struct CollectOptions {
    // Names are looked up relative to it; "" is the current directory.
    std::string baseDirectory;
    // r: 1 or more descends into subdirectories; 2 or more also takes a pattern that names
    // a directory as "all files in it". -1 (not given) or 0: no descent.
    int recursion = -1;
    // p: above 0, the descent happens only for patterns with a wildcard.
    int pathRule = -1;
    // a >= 1: files whose name begins with '.' are listed too (hidden directories are always
    // descended into).
    bool includeHidden = false;
    // jo / job texts: YYMMDD, YYYYMMDD, YYMMDDhhmmss or YYYYMMDDhhmmss, optionally after a
    // lower-case 'l'; any other length means no bound. Both bounds are inclusive.
    std::string earliest;
    std::string latest;
    // jx patterns, expanded by the same rules; a listed file equal to one of them is left out.
    std::vector<std::string> exclusions;
    // Files never listed, compared by device and inode (the archive being written).
    std::vector<std::string> skipFiles;
};

// Masks match as in the component's own listing ('*', '?', "*.*" for every name;
// case-sensitive). Returns the names found, relative to the base directory in the form found
// ("a.txt", "sub/deep/a.txt"; a pattern's own directory part is kept), sorted by
// fileNameLess, duplicates (byte-identical names) removed. Empty `patterns` lists every
// file. Symbolic links to directories are never descended into (nor listed); unreadable
// directories are skipped. Throws ArchiverError: MZ_ERROR_NOT_EXIST when the base directory
// cannot be opened, MZ_ERROR_COMMAND_NAME for a malformed date bound.
std::vector<std::string> collectFiles(const std::vector<std::string> &patterns,
                                      const CollectOptions &options);

// A jo/job text as a local time; `isLatest` fills a missing time of day with 23:59:59, else
// 00:00:00. std::nullopt for a length that is not a date form. Two-digit years fall within
// fifty years before the current year and the fifty-odd after it (2024: 30 -> 2030, 80 ->
// 1980). Throws ArchiverError(MZ_ERROR_COMMAND_NAME) for non-digits or an impossible date.
std::optional<std::time_t> parseDateBound(std::string_view text, bool isLatest);

// The order of collectFiles, the component's own name order: case-insensitive by the locale,
// then byte-wise.
bool fileNameLess(std::string_view a, std::string_view b);

}  // namespace mizuru::plugin
