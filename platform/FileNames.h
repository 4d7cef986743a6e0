// File-name helpers. The path delimiter is '/'; there are no drives. Every search for the
// delimiter goes by characters of the active code page.
#pragma once

#include <string>
#include <string_view>

namespace mizuru::platform {

inline constexpr char PathDelimiter = '/';

// The directory part of a path, up to and including its last '/'; empty when there is none.
std::string ExtractFilePath(std::string_view path);
// The name part: what follows the last '/'.
std::string ExtractFileName(std::string_view path);
// The extension of the name part: from its last '.' to the end, dot included; empty if none.
std::string ExtractFileExt(std::string_view path);
// The path made absolute against the current directory, with "." and ".." components and
// doubled delimiters resolved as text (no links are followed).
std::string ExpandFileName(std::string_view path);
// True when the last character of the text is '/'.
bool EndsWithPathDelimiter(std::string_view path);
// The path with '/' added unless it already ends with one (empty stays empty).
std::string IncludeTrailingPathDelimiter(std::string_view path);
// dir + '/' + name with exactly one '/' between them (a '/' that ends dir is kept, not doubled);
// name alone for an empty dir.
std::string JoinPath(std::string_view dir, std::string_view name);

// File-system queries (no errors raised: false when the path cannot be examined).
bool FileExists(const std::string& path);       // exists and is not a directory
bool DirectoryExists(const std::string& path);  // exists and is a directory (links followed)
bool DeleteFile(const std::string& path);

}  // namespace mizuru::platform
