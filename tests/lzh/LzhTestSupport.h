// Helpers of the LZH tests: a scratch directory, files in and out, and running peer tools (the
// shared ones of tests/support under the names these tests use).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>

#include "plugins/lzh/Crc16.h"
#include "support/PeerTestSupport.h"

namespace lzhtest {

namespace fs = std::filesystem;

class ScratchDir : public mizuru::test_support::ScratchDir {
public:
    ScratchDir() : mizuru::test_support::ScratchDir("mizuru-lzh") {}
};

using mizuru::test_support::quote;
using mizuru::test_support::randomBytes;
using mizuru::test_support::readFile;
using mizuru::test_support::requireTools;
using mizuru::test_support::run;
using mizuru::test_support::RunResult;
using mizuru::test_support::textLike;
using mizuru::test_support::writeFile;

// One extended header of a level-2 member: its type and payload bytes.
struct Extension {
    uint8_t type;
    std::string payload;
};

// A level-2 member with `data` after it, the way another archiver may write one: the header
// CRC first, then `extensions` in order. Method "-lh0-" stores the data; "-lhd-" (no data)
// is a directory or, with a 0x50 mode of type 0120000, a symbolic link.
inline std::vector<uint8_t> level2Member(const std::string &method, const std::vector<Extension> &extensions,
                                         const std::string &data = "", uint8_t osId = 'U') {
    auto put16 = [](std::vector<uint8_t> &b, std::size_t at, uint32_t v) {
        b[at] = static_cast<uint8_t>(v & 0xFF);
        b[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    };
    std::vector<uint8_t> h(26, 0);
    std::copy(method.begin(), method.end(), h.begin() + 2);
    for (int i = 0; i < 4; ++i) {
        h[7 + i] = static_cast<uint8_t>(data.size() >> (8 * i));
        h[11 + i] = static_cast<uint8_t>(data.size() >> (8 * i));
    }
    h[15] = 0x00, h[16] = 0xF1, h[17] = 0x53, h[18] = 0x65;  // 2023-11-14, Unix time
    h[19] = 0x20;
    h[20] = 2;
    put16(h, 21, mizuru::lzh::crc16Update(0, reinterpret_cast<const uint8_t *>(data.data()), data.size()));
    h[23] = osId;
    std::vector<Extension> chain = {{0x00, std::string(2, '\0')}};
    chain.insert(chain.end(), extensions.begin(), extensions.end());
    std::size_t sizeField = 24;
    for (const Extension &e : chain) {
        put16(h, sizeField, static_cast<uint32_t>(e.payload.size() + 3));
        h.push_back(e.type);
        h.insert(h.end(), e.payload.begin(), e.payload.end());
        sizeField = h.size();
        h.push_back(0);
        h.push_back(0);
    }
    if (h.size() % 256 == 0) h.push_back(0);  // a size whose low byte is 0 reads as the end
    put16(h, 0, static_cast<uint32_t>(h.size()));
    put16(h, 27, mizuru::lzh::crc16Update(0, h.data(), h.size()));
    h.insert(h.end(), data.begin(), data.end());
    return h;
}

// Gives the level-2 header at `at` a valid header CRC again after a change (its CRC extension
// comes first, as ours and level2Member write it).
inline void resealLevel2Header(std::vector<uint8_t> &archive, std::size_t at) {
    const std::size_t size = archive[at] | (archive[at + 1] << 8);
    archive[at + 27] = archive[at + 28] = 0;
    const uint16_t crc = mizuru::lzh::crc16Update(0, archive.data() + at, size);
    archive[at + 27] = static_cast<uint8_t>(crc & 0xFF);
    archive[at + 28] = static_cast<uint8_t>(crc >> 8);
}

// The payload of an extension holding a Unix mode (0x50).
inline std::string unixModePayload(uint16_t mode) {
    return std::string{static_cast<char>(mode & 0xFF), static_cast<char>(mode >> 8)};
}

// UTF-16LE bytes of an ASCII text (the name extensions 0x44 and 0x45).
inline std::string utf16le(const std::string &ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

}  // namespace lzhtest
