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

namespace lzhtest {

namespace fs = std::filesystem;

// A directory removed with everything in it when the test ends.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "mizuru-lzh-XXXXXX").string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
        path_ = buf.data();
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path &path() const { return path_; }
    std::string operator/(const std::string &name) const { return (path_ / name).string(); }

private:
    fs::path path_;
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

struct RunResult {
    int status = -1;
    std::string output;
};

// Runs a shell command line and collects its standard output and error.
inline RunResult run(const std::string &command) {
    RunResult r;
    FILE *p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) r.output.append(buf, n);
    int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Peer tools are installed by the set-up; a missing one is a failure, not a skip. Call as
// ASSERT_NO_FATAL_FAILURE(requireTools({...})) so the test stops there.
inline void requireTools(std::initializer_list<const char *> tools) {
    for (const char *tool : tools)
        ASSERT_EQ(run(std::string("command -v ") + tool).status, 0) << tool << " is not installed";
}

inline std::string quote(const std::string &s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

}  // namespace lzhtest
