// What the tests that check archives against the peer archivers share besides ShellTools.h:
// files in and out, test data of a known shape, and requiring a peer to be installed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/ShellTools.h"

namespace mizuru::test_support {

inline void writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
inline void writeFile(const std::string &path, const std::string &text) {
    writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}
inline std::vector<uint8_t> readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<uint8_t> randomBytes(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto &b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// Text with repeats at every distance, so matches reach across the whole window.
inline std::vector<uint8_t> textLike(std::size_t n, uint32_t seed) {
    static const char *words[] = {"archive ", "member ", "header ", "window ", "the ",  "of ",
                                  "Huffman ", "block ",  "\n",      "LZH ",    "data ", "0123 "};
    std::mt19937 rng(seed);
    std::vector<uint8_t> v;
    while (v.size() < n) {
        const char *w = words[rng() % 12];
        v.insert(v.end(), w, w + std::char_traits<char>::length(w));
    }
    v.resize(n);
    return v;
}

using RunResult = ShellResult;
inline RunResult run(const std::string &command) { return RunShell(command); }
inline std::string quote(const std::string &s) { return ShellQuote(s); }

// Peer tools are installed by the set-up; a missing one is a failure, not a skip. Call as
// ASSERT_NO_FATAL_FAILURE(requireTools({...})) so the test stops there.
inline void requireTools(std::initializer_list<const char *> tools) {
    for (const char *tool : tools)
        ASSERT_EQ(run(std::string("command -v ") + tool).status, 0) << tool << " is not installed";
}

}  // namespace mizuru::test_support
