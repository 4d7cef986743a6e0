// Helpers of the ARJ tests (the engine's and the library's): source trees with fixed times,
// archives made by the `arj` program, reading members into memory, and editing a member's
// header in place.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "plugins/arj/Archive.h"
#include "support/PeerTestSupport.h"

namespace arjtest {

using mizuru::test_support::quote;
using mizuru::test_support::randomBytes;
using mizuru::test_support::readFile;
using mizuru::test_support::requireTools;
using mizuru::test_support::run;
using mizuru::test_support::RunResult;
using mizuru::test_support::textLike;
using mizuru::test_support::writeFile;

namespace fs = std::filesystem;

// 2023-05-06 07:08:10 UTC, an even second so that MS-DOS times keep it exactly.
constexpr time_t kMtime = 1683356890;

class ScratchDir : public mizuru::test_support::ScratchDir {
public:
    ScratchDir() : mizuru::test_support::ScratchDir("mizuru-arj") {}
};

struct SourceFile {
    std::string name;  // as the archive should list it
    std::vector<uint8_t> bytes;
    bool directory = false;
    mode_t mode = 0644;
};

// Writes the files below `dir`, every one with kMtime and its mode.
inline void materialise(const std::string &dir, const std::vector<SourceFile> &files) {
    for (const auto &f : files) {
        const std::string path = dir + "/" + f.name;
        if (f.directory)
            fs::create_directories(path);
        else
            writeFile(path, f.bytes);
    }
    for (const auto &f : files) {
        const std::string path = dir + "/" + f.name;
        ::chmod(path.c_str(), f.directory ? 0755 : f.mode);
        struct utimbuf t {
            kMtime, kMtime
        };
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
inline bool sevenZipPasses(const std::string &archive) { return run("7z t -y " + quote(archive)).status == 0; }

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

inline void putU32(std::vector<uint8_t> &bytes, std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The basic header of a member's file header: where it starts in `archive` and its size.
struct Block {
    std::size_t basic, size;
};
inline Block headerOf(const std::string &path, const std::vector<uint8_t> &archive, const std::string &member) {
    mizuru::arj::ArchiveReader reader(path);
    const std::size_t at = static_cast<std::size_t>(findMember(reader, member)->parts.at(0).headerOffset);
    return {at + 4, static_cast<std::size_t>(archive[at + 2] | (archive[at + 3] << 8))};
}

// Gives a changed basic header its right CRC-32 again.
inline void reseal(std::vector<uint8_t> &archive, const Block &b) {
    putU32(archive, b.basic + b.size,
           static_cast<uint32_t>(crc32(0, archive.data() + b.basic, static_cast<uInt>(b.size))));
}

}  // namespace arjtest
