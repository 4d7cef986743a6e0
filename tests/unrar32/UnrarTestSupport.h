// What the RAR library's tests share: the library loaded by name, the fixtures of
// fixtures/README.md, and RAR 4 header patching for archives no free tool writes.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/ArchiverLibraryApi.h"
#include "support/ShellTools.h"

namespace rartest {

namespace fs = std::filesystem;
using mizuru::test_support::ArchiverLibraryApi;
using mizuru::test_support::RunShell;
using mizuru::test_support::ScratchDir;
using mizuru::test_support::ShellQuote;

inline const ArchiverLibraryApi &unrar32() {
    static const ArchiverLibraryApi api("libunrar32.so", "Unrar");
    return api;
}

inline std::string fixture(const std::string &name) {
    return std::string(MIZURU_TEST_SOURCE_DIR) + "/tests/unrar32/fixtures/" + name;
}

inline std::string readBytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const fs::path &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline uint32_t crc32Of(const std::string &bytes) {
    return static_cast<uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// "-x" (or another command) extracting `archive` into `dir`, then the names.
inline std::string extractText(const std::string &command, const std::string &archive, const std::string &dir,
                               const std::string &names = "") {
    return command + " \"" + archive + "\" \"" + dir + "/\"" + (names.empty() ? "" : " " + names);
}

// The RAR 4 blocks of an archive that begins with the marker: where each starts, its type.
struct Rar4Block {
    std::size_t offset;
    uint8_t type;
};
inline std::vector<Rar4Block> rar4Blocks(const std::string &bytes) {
    std::vector<Rar4Block> blocks;
    std::size_t at = 7;
    auto le16 = [&bytes](std::size_t i) {
        return static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8;
    };
    while (at + 7 <= bytes.size()) {
        const unsigned flags = le16(at + 3), size = le16(at + 5);
        uint64_t data = 0;
        if (flags & 0x8000)
            for (int i = 3; i >= 0; --i) data = data << 8 | static_cast<uint8_t>(bytes[at + 7 + i]);
        blocks.push_back({at, static_cast<uint8_t>(bytes[at + 2])});
        if (size < 7) break;
        at += size + data;
    }
    return blocks;
}

// The RAR 5 blocks of an archive that begins with the marker: where each header starts, its
// length (checksum and size field included), its type, and the data after it.
struct Rar5Block {
    std::size_t offset;
    std::size_t headerSize;
    uint64_t dataSize;
    uint64_t type;
};
inline std::vector<Rar5Block> rar5Blocks(const std::string &bytes) {
    auto vint = [&bytes](std::size_t &at) {
        uint64_t value = 0;
        for (int shift = 0; at < bytes.size(); shift += 7) {
            const uint8_t byte = static_cast<uint8_t>(bytes[at++]);
            value |= static_cast<uint64_t>(byte & 0x7F) << shift;
            if (!(byte & 0x80)) break;
        }
        return value;
    };
    std::vector<Rar5Block> blocks;
    for (std::size_t at = 8; at + 6 < bytes.size();) {
        std::size_t field = at + 4;
        const uint64_t size = vint(field);
        const std::size_t end = field + size;
        const uint64_t type = vint(field);
        const uint64_t flags = vint(field);
        if (flags & 1) vint(field);
        const uint64_t data = flags & 2 ? vint(field) : 0;
        blocks.push_back({at, end - at, data, type});
        at = end + data;
    }
    return blocks;
}

// Sets a RAR 4 block's header byte and makes its checksum match again.
inline void patchRar4Header(std::string &bytes, std::size_t block, std::size_t field, uint8_t value) {
    bytes[block + field] = static_cast<char>(value);
    const unsigned size = static_cast<uint8_t>(bytes[block + 5]) | static_cast<uint8_t>(bytes[block + 6]) << 8;
    const uint32_t crc = crc32Of(bytes.substr(block + 2, size - 2));
    bytes[block] = static_cast<char>(crc & 0xFF);
    bytes[block + 1] = static_cast<char>(crc >> 8 & 0xFF);
}

}  // namespace rartest
