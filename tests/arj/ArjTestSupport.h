// Helpers of the ARJ engine tests: source trees with fixed times, archives made by the `arj`
// program, and reading members into memory. File helpers and peer-tool checks come from the
// LZH tests' support.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <string>
#include <vector>

#include "plugins/arj/Archive.h"
#include "tests/lzh/LzhTestSupport.h"

namespace arjtest {

using lzhtest::quote;
using lzhtest::randomBytes;
using lzhtest::readFile;
using lzhtest::requireTools;
using lzhtest::run;
using lzhtest::RunResult;
using lzhtest::textLike;
using lzhtest::writeFile;
namespace fs = std::filesystem;

// 2023-05-06 07:08:10 UTC, an even second so that MS-DOS times keep it exactly.
constexpr time_t kMtime = 1683356890;

class ScratchDir : public mizuru::test_support::ScratchDir {
public:
    ScratchDir() : mizuru::test_support::ScratchDir("mizuru-arj") {}
};

struct SourceFile {
    std::string name;               // as the archive should list it
    std::vector<uint8_t> bytes;
    bool directory = false;
    mode_t mode = 0644;
};

// Writes the files below `dir`, every one with kMtime and its mode.
inline void materialise(const std::string &dir, const std::vector<SourceFile> &files) {
    for (const auto &f : files) {
        const std::string path = dir + "/" + f.name;
        if (f.directory) fs::create_directories(path);
        else writeFile(path, f.bytes);
    }
    for (const auto &f : files) {
        const std::string path = dir + "/" + f.name;
        ::chmod(path.c_str(), f.directory ? 0755 : f.mode);
        struct utimbuf t {kMtime, kMtime};
        ::utime(path.c_str(), &t);
    }
}

// Runs `arj a -y -i SWITCHES ARCHIVE NAMES` in `dir` (names are shell words, may use globs).
inline void arjAdd(const std::string &dir, const std::string &archive, const std::string &switches,
                   const std::string &names) {
    RunResult r = run("cd " + quote(dir) + " && arj a -y -i " + switches + " " + quote(archive) + " " + names);
    ASSERT_EQ(r.status, 0) << "arj a " << switches << " failed:\n" << r.output;
}

// The verdict of `7z t` (exit status 0) on an archive.
inline bool sevenZipPasses(const std::string &archive) {
    return run("7z t -y " + quote(archive)).status == 0;
}

// Opens, extracts and checks every member; true when nothing failed.
inline bool readsCleanly(const std::string &archive) {
    mizuru::arj::ArchiveReader reader(archive);
    for (const auto &m : reader.members()) reader.verify(m);
    return true;
}

inline std::vector<uint8_t> extractBytes(mizuru::arj::ArchiveReader &reader, const mizuru::arj::Member &m) {
    mizuru::lzh::VectorSink sink;
    reader.extract(m, sink);
    return std::move(sink.bytes);
}

inline const mizuru::arj::Member *findMember(const mizuru::arj::ArchiveReader &reader, const std::string &path) {
    for (const auto &m : reader.members())
        if (m.path == path) return &m;
    return nullptr;
}

}  // namespace arjtest
