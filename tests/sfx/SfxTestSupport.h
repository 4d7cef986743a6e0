// What the tests of the self-extracting programs share: a source tree with the features a
// family keeps, files and bytes, and small archives put together by hand (BGA, which no peer
// tool writes, and ZIP with names no writer would produce).
#pragma once

#include <sys/stat.h>
#include <zlib.h>
#include <bzlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/FileTree.h"
#include "support/ShellTools.h"

namespace sfxtest {

namespace fs = std::filesystem;
using mizuru::test_support::describeTree;
using mizuru::test_support::RunShell;
using mizuru::test_support::ScratchDir;
using mizuru::test_support::ShellQuote;

inline void writeFile(const fs::path &path, const std::string &content, mode_t mode = 0644) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    fs::permissions(path, static_cast<fs::perms>(mode));
}

inline std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The file a peer tool made under the name "archive" in `dir` (some add their extension).
inline fs::path madeArchive(const fs::path &dir) {
    for (const auto &entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind("archive", 0) == 0) return entry.path();
    return dir / "archive";
}

// Bytes that compress in parts and not in others, so that compressors use several blocks.
inline std::string mixedBytes(std::size_t size, uint32_t seed) {
    std::string bytes;
    bytes.reserve(size);
    uint32_t x = seed;
    while (bytes.size() < size) {
        x = x * 1103515245u + 12345u;
        if ((bytes.size() / 4096) % 2)
            bytes += static_cast<char>(x >> 24);
        else
            bytes += "line " + std::to_string(bytes.size()) + " of some text\n";
    }
    bytes.resize(size);
    return bytes;
}

// What a family keeps of a tree besides regular files in directories.
struct Features {
    bool executableModes = true;  // a script's execute bits
    bool symlinks = false;
    bool emptyDirectories = false;
    bool longNames = false;  // a path over 100 bytes (tar's old limit)
    bool nonAsciiNames = true;
};

// A tree of files (empty, text, binary spanning many compression blocks, nested), and what the
// features ask for. The test's umask is expected to be 022.
inline void makeSourceTree(const fs::path &root, const Features &features) {
    writeFile(root / "readme.txt", "hello\n");
    writeFile(root / "empty.txt", "");
    writeFile(root / "data" / "mixed.bin", mixedBytes(300 * 1024, 7));
    writeFile(root / "data" / "deep" / "nested" / "note.txt", "a note\n");
    writeFile(root / "bin" / "tool.sh", "#!/bin/sh\necho hi\n", features.executableModes ? 0755 : 0644);
    if (features.nonAsciiNames) writeFile(root / "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", "nihongo\n");
    if (features.symlinks) fs::create_symlink("readme.txt", root / "link");
    if (features.emptyDirectories) fs::create_directories(root / "emptydir");
    if (features.longNames)
        writeFile(root / "long" / std::string(60, 'd') / std::string(60, 'e') / "file.txt", "long name\n");
}

inline uint32_t crcOf(const std::string &data) {
    return static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef *>(data.data()), data.size()));
}

inline void put16(std::string &out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string &out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// A one-member gzip stream or bzip2 stream of `data`.
inline std::string gzipOf(const std::string &data) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}
inline std::string bzip2Of(const std::string &data) {
    std::string out(data.size() + data.size() / 100 + 700, '\0');
    unsigned size = static_cast<unsigned>(out.size());
    BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char *>(data.data()), static_cast<unsigned>(data.size()), 9,
                             0, 0);
    out.resize(size);
    return out;
}

// One BGA member: `method` "GZIP" or "BZ2" (the data compressed so), or stored when `stored`.
// Directories are a path ending in '\' with no data.
struct BgaMember {
    std::string directory;  // "sub\" or ""
    std::string file;       // "" for a directory entry
    std::string data;
    bool stored = false;
    uint8_t attributes = 0x20;
};

inline std::string bgaArchive(const std::vector<BgaMember> &members, const std::string &method) {
    std::string archive;
    for (const BgaMember &m : members) {
        const bool directory = m.file.empty();
        const std::string payload = directory || m.stored ? m.data
                                    : method == "GZIP"    ? gzipOf(m.data)
                                                          : bzip2Of(m.data);
        std::string header;
        header += method == "GZIP" ? std::string("GZIP") : std::string("BZ2\0", 4);
        put32(header, static_cast<uint32_t>(payload.size()));
        put32(header, static_cast<uint32_t>(m.data.size()));
        put16(header, (44u << 9) | (3u << 5) | 14u);  // 2024-03-14
        put16(header, (12u << 11) | (30u << 5));      // 12:30:00
        header += static_cast<char>(directory ? 0x10 : m.attributes);
        header += '\0';  // header type
        put16(header, m.stored ? 2 : 1);
        put16(header, static_cast<uint32_t>(m.directory.size()));
        put16(header, static_cast<uint32_t>(m.file.size()));
        header += m.directory + m.file;
        uint32_t sum = 0;
        for (char c : header) sum += static_cast<uint32_t>(static_cast<signed char>(c));
        put32(archive, sum);
        archive += header + payload;
    }
    return archive;
}

// One stored ZIP member, as a hand-made archive holds it: any name, and a Unix mode (symbolic
// links have S_IFLNK and their target as data).
struct ZipMember {
    std::string name;
    std::string data;
    uint32_t unixMode = 0100644;
};

inline std::string zipArchive(const std::vector<ZipMember> &members) {
    std::string archive, directory;
    for (const ZipMember &m : members) {
        const uint32_t offset = static_cast<uint32_t>(archive.size());
        put32(archive, 0x04034b50);
        put16(archive, 10);
        put16(archive, 0);
        put16(archive, 0);
        put32(archive, 0);
        put32(archive, crcOf(m.data));
        put32(archive, static_cast<uint32_t>(m.data.size()));
        put32(archive, static_cast<uint32_t>(m.data.size()));
        put16(archive, static_cast<uint32_t>(m.name.size()));
        put16(archive, 0);
        archive += m.name + m.data;
        put32(directory, 0x02014b50);
        put16(directory, (3u << 8) | 30);  // made on Unix
        put16(directory, 10);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, 0);
        put32(directory, crcOf(m.data));
        put32(directory, static_cast<uint32_t>(m.data.size()));
        put32(directory, static_cast<uint32_t>(m.data.size()));
        put16(directory, static_cast<uint32_t>(m.name.size()));
        put32(directory, 0);  // extra and comment lengths
        put32(directory, 0);  // disk, internal attributes
        put32(directory, m.unixMode << 16);
        put32(directory, offset);
        directory += m.name;
    }
    const uint32_t directoryAt = static_cast<uint32_t>(archive.size());
    archive += directory;
    put32(archive, 0x06054b50);
    put32(archive, 0);
    put16(archive, static_cast<uint32_t>(members.size()));
    put16(archive, static_cast<uint32_t>(members.size()));
    put32(archive, static_cast<uint32_t>(directory.size()));
    put32(archive, directoryAt);
    put16(archive, 0);
    return archive;
}

// Runs `command` in `directory` with nothing of ours on the search paths.
inline mizuru::test_support::ShellResult runIsolated(const fs::path &directory, const std::string &command,
                                                     const std::string &environment = "") {
    return RunShell("cd " + ShellQuote(directory.string()) + " && env -i PATH=/usr/bin:/bin HOME=" +
                    ShellQuote(directory.string()) + " LANG=C.UTF-8 " + environment + " " + command);
}

}  // namespace sfxtest
