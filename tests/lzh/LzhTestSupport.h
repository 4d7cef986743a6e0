// Helpers of the LZH tests: a scratch directory, files in and out, and running peer tools.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "support/ShellTools.h"

namespace lzhtest {

namespace fs = std::filesystem;

class ScratchDir : public mizuru::test_support::ScratchDir {
public:
    ScratchDir() : mizuru::test_support::ScratchDir("mizuru-lzh") {}
};

inline void writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    fs::create_directories(fs::path(path).parent_path());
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
    static const char *words[] = {"archive ", "member ", "header ", "window ", "the ", "of ",
                                  "Huffman ", "block ", "\n", "LZH ", "data ", "0123 "};
    std::mt19937 rng(seed);
    std::vector<uint8_t> v;
    while (v.size() < n) {
        const char *w = words[rng() % 12];
        v.insert(v.end(), w, w + std::char_traits<char>::length(w));
    }
    v.resize(n);
    return v;
}

using RunResult = mizuru::test_support::ShellResult;
inline RunResult run(const std::string &command) { return mizuru::test_support::RunShell(command); }

// Peer tools are installed by the set-up; a missing one is a failure, not a skip. Call as
// ASSERT_NO_FATAL_FAILURE(requireTools({...})) so the test stops there.
inline void requireTools(std::initializer_list<const char *> tools) {
    for (const char *tool : tools)
        ASSERT_EQ(run(std::string("command -v ") + tool).status, 0) << tool << " is not installed";
}

inline std::string quote(const std::string &s) { return mizuru::test_support::ShellQuote(s); }

}  // namespace lzhtest
