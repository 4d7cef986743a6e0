// Helpers shared by the ZIP tests: scratch directories, files, running the peer tools
// (zip, unzip, 7z, bsdtar) and a small corpus of files worth packing.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/ShellTools.h"

namespace mizuru::ziptest {

namespace fs = std::filesystem;

using CommandResult = mizuru::test_support::ShellResult;
inline CommandResult RunTool(const std::string &command) { return mizuru::test_support::RunShell(command); }
inline std::string Quote(const std::string &text) { return mizuru::test_support::ShellQuote(text); }

// The peer tools are installed by the set-up: a missing one is a failure, not a skip.
inline void RequirePeerTools() {
    for (const char *tool : {"zip", "unzip", "7z", "bsdtar"}) {
        ASSERT_EQ(RunTool(std::string("command -v ") + tool).status, 0) << tool << " is not installed";
    }
}

class TempDir : public mizuru::test_support::ScratchDir {
public:
    TempDir() : mizuru::test_support::ScratchDir("mizuru-zip") {}
};

inline void WriteFile(const fs::path &path, const std::string &content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto &b : bytes) b = static_cast<char>(random());
    return bytes;
}

inline std::string Text(size_t lines) {
    std::string text;
    for (size_t i = 0; i < lines; ++i) text += "line " + std::to_string(i) + " of a text that compresses well\n";
    return text;
}

// Files of every kind worth packing, below root; returns their paths relative to root.
inline std::vector<std::string> MakeCorpus(const fs::path &root) {
    std::vector<std::pair<std::string, std::string>> files = {
        {"text.txt", Text(2000)},
        {"random.bin", RandomBytes(300000, 1)},
        {"empty.txt", ""},
        {"sub/nested.txt", Text(10)},
        {"sub/deeper/more.bin", RandomBytes(5000, 2)},
        {"日本語の名前.txt", "Japanese name\n"},
    };
    std::vector<std::string> names;
    for (const auto &[name, content] : files) {
        WriteFile(root / name, content);
        names.push_back(name);
    }
    return names;
}

// How a peer tool makes an archive of a corpus.
struct PeerWriter {
    const char *label;
    const char *command;  // run in the corpus directory; %s is the archive
};

// Runs the peer's command in `corpus`, making `archive`.
inline CommandResult MakeWithPeer(const PeerWriter &peer, const fs::path &corpus, const std::string &archive) {
    char command[512];
    snprintf(command, sizeof command, peer.command, Quote(archive).c_str());
    return RunTool("cd " + Quote(corpus.string()) + " && " + command);
}

// Every file of `names` is in both trees with the same bytes.
inline void ExpectSameFiles(const fs::path &expected, const fs::path &actual, const std::vector<std::string> &names) {
    for (const auto &name : names) {
        ASSERT_TRUE(fs::is_regular_file(actual / name)) << name << " missing in " << actual;
        EXPECT_EQ(ReadFile(expected / name), ReadFile(actual / name)) << name << " differs";
    }
}

}  // namespace mizuru::ziptest
