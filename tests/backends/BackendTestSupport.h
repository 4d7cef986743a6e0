// What the back-end tests share: a recording session, a scratch directory, control over which
// archiver libraries the platform's search can find, and the reset option set of a caller.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "RecordingLibrary.h"
#include "archives/ArchiverOptions.h"
#include "platform/DynamicLibrary.h"
#include "platform/FileNames.h"
#include "platform/Program.h"

namespace mizuru::testing {

// A directory holding the recording libraries named (see tests/backends/CMakeLists.txt).
inline std::string LibrarySet(const std::string& name) {
    return std::string(MIZURU_TEST_LIBRARY_SETS) + "/" + name;
}

// Makes the platform's library search look in `dir` first.
inline void SearchLibrariesIn(const std::string& dir) { ::setenv("LD_LIBRARY_PATH", dir.c_str(), 1); }

// The platform also searches the program's private library directory, where the real archiver
// libraries are built. A test that needs a library to be missing cannot run while it is there.
inline bool RealLibraryInstalled(const std::string& libraryName) {
    return platform::FileExists(platform::PrivateLibraryDirectory() +
                                platform::SharedObjectName(libraryName));
}

#define SKIP_UNLESS_MISSING(libraryName)                                                      \
    if (::mizuru::testing::RealLibraryInstalled(libraryName))                                 \
    GTEST_SKIP() << libraryName << " is in the private library directory, so it cannot be missing"

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

class BackendTest : public ::testing::Test {
protected:
    BackendTest() {
        std::string pattern = (std::filesystem::temp_directory_path() / "mz-backend-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        SearchLibrariesIn(recording::libraryDirectory());
    }
    ~BackendTest() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // The one call of `entry` in the log (the test fails when there are others).
    recording::RecordedCall OnlyCall(const std::string& entry) const {
        auto calls = session.calls(entry);
        EXPECT_EQ(calls.size(), 1u) << "calls of " << entry;
        if (calls.empty()) throw std::runtime_error("no call of " + entry);
        return calls.front();
    }

    recording::RecordingSession session;
    std::string dir;                            // scratch directory, removed afterwards
    std::string output = std::string(8192, 'x'); // the caller's output buffer
    TArchiverOptions options;                   // every option at its reset value
};

}  // namespace mizuru::testing
