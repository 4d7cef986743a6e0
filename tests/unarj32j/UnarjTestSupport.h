// What the tests of libunarj32j.so share: the library loaded as the component loads it,
// mizuru-arc of the build, and reading an extracted tree back.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/ArchiverLibraryApi.h"
#include "tests/arj/ArjTestSupport.h"

namespace unarjtest {

using namespace arjtest;

inline const mizuru::test_support::ArchiverLibraryApi &unarj() {
    static const mizuru::test_support::ArchiverLibraryApi api("libunarj32j.so", "Unarj");
    return api;
}

// A command text's archive and destination, quoted as the back-end quotes them.
inline std::string archiveAndDir(const std::string &archive, const std::string &destination) {
    return "\"" + archive + "\" \"" + destination + "/\"";
}

// mizuru-arc of the build, with `arguments` (already shell words).
inline RunResult mizuruArc(const std::string &arguments) {
    return run(quote(MIZURU_TEST_BINARY_DIR "/stage/bin/mizuru-arc") + " " + arguments);
}

// Every regular file below `root` with its bytes, by relative path; directories end with '/'
// and symbolic links are "-> target".
inline std::map<std::string, std::vector<uint8_t>> treeOf(const std::string &root) {
    std::map<std::string, std::vector<uint8_t>> tree;
    if (!fs::exists(root)) return tree;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = entry.path().lexically_relative(root).string();
        if (entry.is_symlink()) {
            const std::string target = fs::read_symlink(entry.path()).string();
            tree[relative] = std::vector<uint8_t>(target.begin(), target.end());
        } else if (entry.is_directory()) {
            tree[relative + "/"] = {};
        } else {
            tree[relative] = readFile(entry.path().string());
        }
    }
    return tree;
}

inline std::vector<std::string> namesIn(const std::map<std::string, std::vector<uint8_t>> &tree) {
    std::vector<std::string> names;
    for (const auto &[name, bytes] : tree) names.push_back(name);
    return names;
}

inline time_t mtimeOf(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

inline void setMtime(const std::string &path, time_t when) {
    struct utimbuf t {
        when, when
    };
    ::utime(path.c_str(), &t);
}

}  // namespace unarjtest
