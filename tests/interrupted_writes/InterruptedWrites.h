// What the tests of killed and failing writes share: the writers, by the archive name that picks
// each.
#pragma once

#include <filesystem>
#include <ostream>
#include <set>
#include <string>

#include "support/LibraryTemporaries.h"
#include "support/MizuruArc.h"
#include "support/PeerTestSupport.h"

namespace interrupted {

using namespace mizuru::test_support;
namespace fs = std::filesystem;

// One archive writer of the libraries, chosen by the archive's name.
struct Writer {
    const char *label;
    const char *archive;
};
inline std::ostream &operator<<(std::ostream &out, const Writer &writer) { return out << writer.label; }

inline const Writer kWriters[] = {
    {"LZH", "a.lzh"}, {"ZIP", "a.zip"}, {"CAB", "a.cab"}, {"BGA", "a.gza"}, {"TAR", "a.tar"}, {"TGZ", "a.tgz"},
};

// The names in a directory (not below it).
inline std::set<std::string> namesIn(const fs::path &directory) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
    return names;
}

}  // namespace interrupted
