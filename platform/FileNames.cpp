/*
 * Splits, joins and resolves paths as text and asks the system about files. The Extract functions
 * find the delimiter through LastDelimiter, while ExpandFileName and JoinPath rely on
 * IncludeTrailingPathDelimiter to put a '/' between two parts.
 */
#include "platform/FileNames.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/CodePage.h"
#include "platform/Directory.h"

namespace mizuru::platform {

std::string ExtractFilePath(std::string_view path) {
    std::size_t pos = LastDelimiter("/", path);
    return pos == std::string_view::npos ? std::string() : std::string(path.substr(0, pos + 1));
}

std::string ExtractFileName(std::string_view path) {
    std::size_t pos = LastDelimiter("/", path);
    return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

std::string ExtractFileExt(std::string_view path) {
    // Searching for both characters at once keeps a dot in a directory name out: for "a.b/c" the
    // '/' is found last and there is no extension, while ".profile" is all extension.
    std::size_t pos = LastDelimiter("./", path);
    if (pos == std::string_view::npos || path[pos] != '.') return {};
    return std::string(path.substr(pos));
}

std::string ExpandFileName(std::string_view path) {
    // An empty path becomes the current directory with a trailing '/'.
    std::string full = !path.empty() && path.front() == '/'
                           ? std::string(path)
                           : IncludeTrailingPathDelimiter(GetCurrentDir()) + std::string(path);
    // Resolve "." and ".." and empty components as text.
    std::vector<std::string_view> parts;
    std::string_view rest(full);
    while (!rest.empty()) {
        // A byte search is enough, since '/' is never the second byte of a CP932 character or part
        // of a multi-byte UTF-8 one.
        std::size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // At the root ".." is dropped, so "/../a" gives "/a".
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string result;
    for (auto part : parts) {
        result += '/';
        result += part;
    }
    if (result.empty()) result = "/";
    // Keep a trailing delimiter: it says the path names a directory.
    if (full.size() > 1 && full.back() == '/' && result.back() != '/') result += '/';
    return result;
}

bool EndsWithPathDelimiter(std::string_view path) { return LastChar(path) == "/"; }

std::string IncludeTrailingPathDelimiter(std::string_view path) {
    std::string result(path);
    if (!result.empty() && !EndsWithPathDelimiter(result)) result += '/';
    return result;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
    std::string result = IncludeTrailingPathDelimiter(dir);
    result += name;
    return result;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    // stat follows links, so a dangling link counts as missing, while a device or pipe counts as a
    // file.
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes a link itself, not what it points to.
bool DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

}  // namespace mizuru::platform
