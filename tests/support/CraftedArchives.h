// Archives assembled byte by byte from the formats' documented layouts, with member names no
// well-behaved tool writes (a leading '\' or drive, names in KOI8-R or Shift_JIS): one stored
// member a name, for LZH (level 0, as MS-DOS archivers wrote it), ARJ (written on MS-DOS),
// CAB, BGA and tar (ustar).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mizuru::test_support::crafted {

struct StoredMember {
    std::string name;  // the bytes to store, separators as the format has them
    std::string data;
};

inline std::string le16(uint32_t v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }
inline std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// CRC-16 of LZH (polynomial 0xA001, reflected, start 0).
inline uint16_t crc16(const std::string &bytes) {
    uint16_t crc = 0;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

// CRC-32 of zlib.
inline uint32_t crc32(const std::string &bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

constexpr uint32_t kDosTime = (44u << 25) | (5u << 21) | (17u << 16) | (12u << 11);  // 2024-05-17 12:00

// LZH, level-0 headers ("-lh0-"), then the end marker.
inline std::string lzhArchive(const std::vector<StoredMember> &members) {
    std::string archive;
    for (const StoredMember &m : members) {
        std::string body = "-lh0-" + le32(static_cast<uint32_t>(m.data.size())) +
                           le32(static_cast<uint32_t>(m.data.size())) + le32(kDosTime) + char(0x20) + char(0) +
                           char(m.name.size()) + m.name + le16(crc16(m.data));
        unsigned sum = 0;
        for (unsigned char c : body) sum += c;
        archive += char(body.size()) + std::string(1, char(sum & 0xFF)) + body + m.data;
    }
    return archive + '\0';
}

// ARJ from an MS-DOS host: the main header, stored members, the end header.
inline std::string arjArchive(const std::vector<StoredMember> &members) {
    // The fixed part: sizes (or the main header's fields) from byte 12 to 25, then the mode.
    auto block = [](char fileType, const std::string &sizes, uint16_t mode, const std::string &name) {
        const std::string basic = std::string{30, 11, 1, 0, 0, 0, fileType, 0} + le32(kDosTime) + sizes + le16(mode) +
                                  std::string{0, 0} + name + '\0' + '\0';
        return "\x60\xEA" + le16(static_cast<uint32_t>(basic.size())) + basic + le32(crc32(basic)) + le16(0);
    };
    std::string archive = block(2, le32(0) + le32(0) + le32(0) + le16(0), 0, "crafted.arj");
    for (const StoredMember &m : members) {
        const uint32_t size = static_cast<uint32_t>(m.data.size());
        archive += block(0, le32(size) + le32(size) + le32(crc32(m.data)) + le16(0), 0x20, m.name) + m.data;
    }
    return archive + "\x60\xEA" + le16(0);
}

// A cabinet of one stored folder (one data block), without checksums.
inline std::string cabArchive(const std::vector<StoredMember> &members) {
    std::string table, data;
    for (const StoredMember &m : members) {
        table += le32(static_cast<uint32_t>(m.data.size())) + le32(static_cast<uint32_t>(data.size())) + le16(0) +
                 le16(kDosTime >> 16) + le16(kDosTime & 0xFFFF) + le16(0x20) + m.name + '\0';
        data += m.data;
    }
    const std::string block =
        le32(0) + le16(static_cast<uint32_t>(data.size())) + le16(static_cast<uint32_t>(data.size())) + data;
    const uint32_t dataOffset = 36 + 8 + static_cast<uint32_t>(table.size());
    return "MSCF" + le32(0) + le32(dataOffset + static_cast<uint32_t>(block.size())) + le32(0) + le32(44) + le32(0) +
           std::string{3, 1} + le16(1) + le16(static_cast<uint32_t>(members.size())) + le16(0) + le16(0) + le16(0) +
           le32(dataOffset) + le16(1) + le16(0) + table + block;
}

// BGA: stored members ("GZIP" tag, arc type 2), the whole name in the file part.
inline std::string bgaArchive(const std::vector<StoredMember> &members) {
    std::string archive;
    for (const StoredMember &m : members) {
        const uint32_t size = static_cast<uint32_t>(m.data.size());
        const std::string body = "GZIP" + le32(size) + le32(size) + le16(kDosTime >> 16) + le16(kDosTime & 0xFFFF) +
                                 char(0x20) + char(0) + le16(2) + le16(0) + le16(static_cast<uint32_t>(m.name.size())) +
                                 m.name;
        uint32_t sum = 0;
        for (char c : body) sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
        archive += le32(sum) + body + m.data;
    }
    return archive;
}

// tar: ustar headers (names up to 100 bytes), then the two zero blocks.
inline std::string tarArchive(const std::vector<StoredMember> &members) {
    auto octal = [](uint64_t value, std::size_t width) {
        std::string digits;
        for (std::size_t i = 0; i + 1 < width; ++i, value >>= 3) digits.insert(digits.begin(), char('0' + (value & 7)));
        return digits + '\0';
    };
    std::string archive;
    for (const StoredMember &m : members) {
        std::string header(512, '\0');
        auto put = [&header](std::size_t at, const std::string &text) { header.replace(at, text.size(), text); };
        put(0, m.name.substr(0, 100));
        put(100, octal(0644, 8));
        put(108, octal(0, 8));
        put(116, octal(0, 8));
        put(124, octal(m.data.size(), 12));
        put(136, octal(1700000000, 12));
        put(148, "        ");
        header[156] = '0';
        put(257, std::string("ustar\0"
                             "00",
                             8));
        unsigned sum = 0;
        for (unsigned char c : header) sum += c;
        put(148, octal(sum, 7) + ' ');
        archive += header + m.data + std::string((512 - m.data.size() % 512) % 512, '\0');
    }
    return archive + std::string(1024, '\0');
}

}  // namespace mizuru::test_support::crafted
