// Helpers of the BGA engine tests: data of several kinds, writing an archive from memory,
// extracting a member into memory, assembling members by hand with assemble_member.sh.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "plugins/bga/ArchiveReader.h"
#include "plugins/bga/ArchiveWriter.h"
#include "plugins/common/UniqueFd.h"
#include "support/ShellTools.h"

namespace bgatest {

namespace fs = std::filesystem;
using namespace mizuru::bga;
using mizuru::test_support::RunShell;
using mizuru::test_support::ScratchDir;
using mizuru::test_support::ShellQuote;

using Bytes = std::vector<uint8_t>;

inline Bytes readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}
// Writes a file, making its directories first.
inline void writeFile(const std::string &path, const Bytes &bytes) {
    if (const fs::path parent = fs::path(path).parent_path(); !parent.empty()) fs::create_directories(parent);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
inline Bytes bytesOf(const std::string &text) { return Bytes(text.begin(), text.end()); }

inline Bytes randomBytes(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes v(n);
    for (auto &b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// Text with repeats at all distances.
inline Bytes textLike(std::size_t n, uint32_t seed) {
    static const char *words[] = {"archive ", "member ", "header ", "gzip ", "the ",  "of ",      "bzip2 ",
                                  "block ",   "\n",      "BGA ",    "data ", "0123 ", "checksum "};
    std::mt19937 rng(seed);
    Bytes v;
    while (v.size() < n) {
        const char *w = words[rng() % 13];
        v.insert(v.end(), w, w + std::char_traits<char>::length(w));
    }
    v.resize(n);
    return v;
}

// Runs of exactly four equal bytes: bzip2's first stage grows them by a quarter, the worst
// case for fitting a chunk into one block.
inline Bytes fourByteRuns(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes v;
    uint8_t last = 0;
    while (v.size() < n) {
        uint8_t b = static_cast<uint8_t>(rng());
        if (b == last) ++b;
        v.insert(v.end(), 4, b);
        last = b;
    }
    v.resize(n);
    return v;
}

struct Item {
    std::string name;  // a directory ends with '/'
    Bytes data;
};

// Writes `items` in order into a new archive at `path`; returns the members as written.
inline std::vector<Member> writeArchive(const std::string &path, const std::vector<Item> &items,
                                        WriterOptions options = {}) {
    mizuru::plugin::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) throw std::runtime_error("cannot create " + path);
    ArchiveWriter writer(fd.get(), path, options);
    for (const Item &item : items) {
        NewMember member{item.name, 1700000000, header::kAttributeArchive};
        if (!item.name.empty() && item.name.back() == '/')
            writer.addDirectory(member);
        else
            writer.addSource(member, std::make_unique<MemorySource>(item.data.data(), item.data.size()));
    }
    return writer.finish();
}

inline Bytes extractBytes(const ArchiveReader &reader, const Member &member) {
    VectorSink sink;
    reader.extract(member, sink);
    return sink.bytes;
}

inline const Member *findMember(const ArchiveReader &reader, const std::string &name) {
    for (const Member &m : reader.members())
        if (m.name == name) return &m;
    return nullptr;
}

// The data bytes of a member, cut out of the archive file.
inline Bytes payloadOf(const std::string &archive, const Member &member) {
    const Bytes all = readFile(archive);
    return Bytes(all.begin() + static_cast<std::ptrdiff_t>(member.dataOffset),
                 all.begin() + static_cast<std::ptrdiff_t>(member.endOffset()));
}

// One member made by assemble_member.sh (arguments as that script documents; `environment` is
// put before the command, e.g. "ORIGINAL_DELTA=1"), appended to `archive`.
inline void appendAssembled(const std::string &archive, const std::string &tag, int arcType, int attributes,
                            const std::string &payload, const std::string &directory, const std::string &file,
                            const std::string &dataFile, const std::string &environment = "") {
    static const std::string script = std::string(MIZURU_TEST_SOURCE_DIR) + "/tests/bga/assemble_member.sh";
    const std::string command = environment + " bash " + ShellQuote(script) + " " + ShellQuote(tag) + " " +
                                std::to_string(arcType) + " " + std::to_string(attributes) + " " + payload + " " +
                                ShellQuote(directory) + " " + ShellQuote(file) + " " + ShellQuote(dataFile) + " >> " +
                                ShellQuote(archive);
    const auto result = RunShell(command);
    ASSERT_EQ(result.status, 0) << command << "\n" << result.output;
}

}  // namespace bgatest
