// A directory tree described entry by entry, so that two trees can be compared with one
// EXPECT_EQ that names the entries that differ: each relative path maps to its kind,
// permission bits and the size and a hash of its content (a file) or its target (a link).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace mizuru::test_support {

inline std::string describeEntry(const std::filesystem::path &path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return "missing";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    if (S_ISDIR(info.st_mode)) return std::string("directory ") + mode;
    if (S_ISLNK(info.st_mode)) return "link -> " + std::filesystem::read_symlink(path).string();
    if (!S_ISREG(info.st_mode)) return "special";
    std::ifstream in(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : content) hash = (hash ^ c) * 1099511628211ull;
    return std::string("file ") + mode + " " + std::to_string(content.size()) + " bytes #" + std::to_string(hash);
}

// Every entry below `root` (not following links), by its path relative to `root` (lexically:
// relative() would resolve a link to where it points).
inline std::map<std::string, std::string> describeTree(const std::filesystem::path &root) {
    std::map<std::string, std::string> tree;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        tree[it->path().lexically_relative(root).string()] = describeEntry(it->path());
    return tree;
}

}  // namespace mizuru::test_support
