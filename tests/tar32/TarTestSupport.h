// What the tar library's tests share: the library loaded by name, a sample tree with the kinds
// of files tar must carry, a comparison of two trees, and hand-made tar headers for archives no
// well-behaved tool writes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>

#include "support/ArchiverLibraryApi.h"
#include "support/ShellTools.h"

namespace tartest {

namespace fs = std::filesystem;
using mizuru::test_support::ArchiverLibraryApi;
using mizuru::test_support::RunShell;
using mizuru::test_support::ScratchDir;
using mizuru::test_support::ShellQuote;

inline const ArchiverLibraryApi &tar32() {
    static const ArchiverLibraryApi api("libtar32.so", "Tar");
    return api;
}

inline int32_t archiveType(const std::string &path) {
    static const auto getType = reinterpret_cast<MZ_GETARCHIVETYPE_PROC>(tar32().bind("TarGetArchiveType"));
    return getType(path.c_str());
}

inline void writeText(const fs::path &path, const std::string &content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline std::string readText(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Words in random order: compressible like text, different for every seed.
inline std::string textLike(std::size_t size, unsigned seed) {
    static const char *words[] = {"archive ", "member ", "header ", "tar ", "the ", "of ", "block\n", "data "};
    std::mt19937 rng(seed);
    std::string text;
    while (text.size() < size) text += words[rng() % 8];
    text.resize(size);
    return text;
}

inline std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (char &c : bytes) c = static_cast<char>(rng());
    return bytes;
}

// A name over 100 bytes (ustar keeps 100 in its name field), in a subdirectory.
inline const std::string kLongName = "sub/" + std::string(110, 'n') + ".txt";
inline const std::string kJapaneseName = "日本語のファイル.txt";

// Files of every kind tar carries: text, binary, nested, an empty directory, a symbolic link, a
// Japanese name, a long name and a hidden file.
inline void makeSampleTree(const fs::path &root) {
    writeText(root / "notes.txt", textLike(200000, 1));
    writeText(root / "data.bin", randomBytes(70000, 2));
    writeText(root / "sub/deep/leaf.txt", "leaf\n");
    writeText(root / kLongName, textLike(3000, 3));
    writeText(root / kJapaneseName, "こんにちは\n");
    writeText(root / ".hidden", "hidden\n");
    fs::create_directories(root / "empty");
    fs::create_symlink("notes.txt", root / "link");
}

// "" when both trees hold the same names with the same kinds, file contents and link targets;
// otherwise what differs first.
inline std::string treeDifference(const fs::path &expected, const fs::path &actual) {
    auto describe = [](const fs::path &root) {
        std::map<std::string, std::string> entries;
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            const fs::path relative = fs::relative(it->path(), root);
            if (it->is_symlink())
                entries[relative] = "link " + fs::read_symlink(it->path()).string();
            else if (it->is_directory())
                entries[relative] = "dir";
            else
                entries[relative] = "file " + readText(it->path());
        }
        return entries;
    };
    const auto a = describe(expected), b = describe(actual);
    for (const auto &[name, what] : a) {
        auto found = b.find(name);
        if (found == b.end()) return "missing: " + name;
        if (found->second != what) return "differs: " + name;
    }
    for (const auto &[name, what] : b)
        if (!a.count(name)) return "extra: " + name;
    return "";
}

// Peer tools are installed by the set-up; a missing one is a failure, not a skip. Call as
// ASSERT_NO_FATAL_FAILURE(requireTools({...})).
inline void requireTools(std::initializer_list<const char *> tools) {
    for (const char *tool : tools)
        ASSERT_EQ(RunShell(std::string("command -v ") + tool).status, 0) << tool << " is not installed";
}

// The command text that extracts `archive` into `dir` (made absolute).
inline std::string extractCommand(const std::string &archive, const std::string &dir, const std::string &extra = "") {
    return "x " + extra + " -f \"" + archive + "\" -o \"" + dir + "/\"";
}

// `value` in octal digits, `width` - 1 of them, as tar headers hold numbers.
inline std::string tarOctal(uint64_t value, int width) {
    std::string digits(width - 1, '0');
    for (int i = width - 2; i >= 0 && value; --i, value >>= 3) digits[i] = static_cast<char>('0' + (value & 7));
    return digits;
}

// Writes a header block's checksum after a change to it.
inline void sealTarHeader(std::string &header) {
    header.replace(148, 8, "        ");
    unsigned sum = 0;
    for (unsigned char c : header.substr(0, 512)) sum += c;
    header.replace(148, 6, tarOctal(sum, 7));
    header[155] = ' ';
}

// One ustar header block (and its data blocks), for archives written by hand.
inline std::string ustarMember(const std::string &name, char type, const std::string &data = "",
                               const std::string &link = "") {
    std::string header(512, '\0');
    auto put = [&header](std::size_t offset, const std::string &text) { header.replace(offset, text.size(), text); };
    const auto octal = tarOctal;
    put(0, name.substr(0, 100));
    put(100, octal(type == '5' ? 0755 : 0644, 8));
    put(108, octal(0, 8));
    put(116, octal(0, 8));
    put(124, octal(type == '0' ? data.size() : 0, 12));
    put(136, octal(1700000000, 12));
    put(148, "        ");
    header[156] = type;
    put(157, link.substr(0, 100));
    put(257, std::string("ustar\0"
                         "00",
                         8));
    sealTarHeader(header);
    std::string member = header;
    if (type == '0') member += data + std::string((512 - data.size() % 512) % 512, '\0');
    return member;
}

inline std::string ustarEnd() { return std::string(1024, '\0'); }

}  // namespace tartest
