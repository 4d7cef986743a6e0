// Helpers of the CAB tests: scratch directories, files, a generated corpus and the peer tools.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "plugins/cab/CabLayout.h"
#include "plugins/common/ArchiverError.h"
#include "support/ShellTools.h"
#include <vector>
#include <zlib.h>

namespace cabtest {

namespace fs = std::filesystem;

class ScratchDir : public mizuru::test_support::ScratchDir {
public:
    ScratchDir() : mizuru::test_support::ScratchDir("mizuru-cab") {}
};

inline void writeFile(const fs::path &path, const std::string &bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing " + path.string() + ">";
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Text-like data that compresses, and random data that does not.
inline std::string textData(std::size_t size, unsigned seed) {
    static const char *words[] = {"cabinet ", "folder ", "member ", "deflate ",
                                  "block\n",  "window ", "日本語 ", "data "};
    std::mt19937 random(seed);
    std::string out;
    while (out.size() < size) out += words[random() % 8];
    out.resize(size);
    return out;
}

inline std::string randomData(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (char &c : out) c = static_cast<char>(random());
    return out;
}

// Relative name -> content. Sizes around the 32 KiB block edges, empty and one-byte files,
// incompressible data, a subdirectory and a Japanese name.
inline std::map<std::string, std::string> sampleCorpus() {
    return {
        {"empty.txt", ""},
        {"one.bin", "x"},
        {"block.bin", randomData(32768, 1)},
        {"block-plus.txt", textData(32769, 2)},
        {"text.txt", textData(150000, 3)},
        {"noise.bin", randomData(100000, 4)},
        {"zeros.bin", std::string(70000, '\0')},
        {"sub/deeper/nested.txt", textData(5000, 5)},
        {"日本語/メモ.txt", textData(1234, 6)},
    };
}

inline void writeCorpus(const fs::path &root, const std::map<std::string, std::string> &corpus) {
    for (const auto &[name, bytes] : corpus) writeFile(root / name, bytes);
}

// Every regular file under `root`, relative name -> content.
inline std::map<std::string, std::string> readTree(const fs::path &root) {
    std::map<std::string, std::string> tree;
    if (!fs::exists(root)) return tree;
    for (const auto &entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) tree[fs::relative(entry.path(), root).string()] = readFile(entry.path());
    return tree;
}

using ToolResult = mizuru::test_support::ShellResult;
inline std::string quote(const std::string &text) { return mizuru::test_support::ShellQuote(text); }
inline ToolResult run(const std::string &command) { return mizuru::test_support::RunShell(command); }

// The peer tools are installed by the set-up; a missing one fails the test.
inline bool haveTool(const std::string &name) { return run("command -v " + name + " >/dev/null").status == 0; }
#define CABTEST_REQUIRE_TOOL(name) ASSERT_TRUE(cabtest::haveTool(name)) << "peer tool missing: " << (name)

// A cabinet of one folder, assembled by hand: the files' table (sizes from the files, one
// fixed date) and data blocks already encoded, each its payload, its uncompressed size and
// its checksum (0: none). For the kinds of cabinets no tool here writes.
struct DataBlock {
    std::string payload;
    uint32_t unpacked = 0;
    uint32_t checksum = 0;
};
// A member as the files' table gives it: its range of the folder's data, which may be any.
struct FileEntry {
    std::string name;
    uint32_t offset = 0;
    uint32_t length = 0;
};
inline std::string handMadeCabinet(const std::vector<FileEntry> &entries, const std::vector<DataBlock> &blocks,
                                   uint16_t typeCompress) {
    auto le16 = [](uint32_t v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; };
    auto le32 = [&](uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); };
    std::string table;
    for (const FileEntry &entry : entries)
        table += le32(entry.length) + le32(entry.offset) + le16(0) + le16((44u << 9) | (5u << 5) | 17u) +
                 le16(12u << 11) + le16(0x20) + entry.name + '\0';
    std::string body;
    for (const DataBlock &block : blocks)
        body += le32(block.checksum) + le16(static_cast<uint32_t>(block.payload.size())) + le16(block.unpacked) +
                block.payload;
    const uint32_t dataOffset = 36 + 8 + static_cast<uint32_t>(table.size());
    return "MSCF" + le32(0) + le32(dataOffset + static_cast<uint32_t>(body.size())) + le32(0) + le32(44) + le32(0) +
           std::string{3, 1} + le16(1) + le16(static_cast<uint32_t>(entries.size())) + le16(0) + le16(0) + le16(0) +
           le32(dataOffset) + le16(static_cast<uint32_t>(blocks.size())) + le16(typeCompress) + table + body;
}
// The files one after another in the folder, each as long as its bytes.
inline std::string handMadeCabinet(const std::vector<std::pair<std::string, std::string>> &files,
                                   const std::vector<DataBlock> &blocks, uint16_t typeCompress) {
    std::vector<FileEntry> entries;
    uint32_t offset = 0;
    for (const auto &[name, bytes] : files) {
        entries.push_back({name, offset, static_cast<uint32_t>(bytes.size())});
        offset += static_cast<uint32_t>(bytes.size());
    }
    return handMadeCabinet(entries, blocks, typeCompress);
}

// `data` as MSZIP blocks of 32 KiB, each its own deflate stream, with real checksums. With
// `referBack`, each block may refer into the 32 KiB before it (zlib is given them as its
// dictionary), as Microsoft's compressors do.
inline std::vector<DataBlock> msZipBlocks(const std::string &data, bool referBack) {
    std::vector<DataBlock> blocks;
    for (std::size_t at = 0; at < data.size(); at += 32768) {
        const std::string chunk = data.substr(at, 32768);
        z_stream zs{};
        deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        if (referBack && at > 0) {
            const std::string history = data.substr(at - 32768, 32768);
            deflateSetDictionary(&zs, reinterpret_cast<const Bytef *>(history.data()),
                                 static_cast<uInt>(history.size()));
        }
        std::string packed(deflateBound(&zs, chunk.size()) + 2, '\0');
        packed[0] = 'C';
        packed[1] = 'K';
        zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(chunk.data()));
        zs.avail_in = static_cast<uInt>(chunk.size());
        zs.next_out = reinterpret_cast<Bytef *>(packed.data() + 2);
        zs.avail_out = static_cast<uInt>(packed.size() - 2);
        if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
        packed.resize(2 + zs.total_out);
        deflateEnd(&zs);
        const uint32_t checksum =
            mizuru::cab::dataBlockChecksum(reinterpret_cast<const unsigned char *>(packed.data()),
                                           static_cast<uint16_t>(packed.size()), static_cast<uint16_t>(chunk.size()));
        blocks.push_back({packed, static_cast<uint32_t>(chunk.size()), checksum});
    }
    return blocks;
}

inline void patchBytes(const fs::path &path, std::size_t offset, const std::string &bytes) {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Offset of `needle` in the file, npos when absent.
inline std::size_t findBytes(const fs::path &path, const std::string &needle) { return readFile(path).find(needle); }

// The result code of the ArchiverError `action` throws; 0 (and a failure) when none.
inline int32_t codeOf(const std::function<void()> &action) {
    try {
        action();
    } catch (const mizuru::plugin::ArchiverError &error) {
        return error.code();
    }
    ADD_FAILURE() << "no ArchiverError thrown";
    return 0;
}

}  // namespace cabtest
