// What the back-end tests share: a recording session, a scratch directory, control over which
// archiver libraries the platform's search can find, and the reset option set of a caller.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "RecordingLibrary.h"
#include "archives/Archiver.h"
#include "archives/ArchiverOptions.h"
#include "platform/DynamicLibrary.h"
#include "platform/FileNames.h"
#include "platform/Program.h"

namespace mizuru::testing {

// A directory holding the recording libraries named (see tests/backends/CMakeLists.txt).
inline std::string LibrarySet(const std::string& name) { return std::string(MIZURU_TEST_LIBRARY_SETS) + "/" + name; }

// Makes the platform's library search look in `dir` alone, so the real archiver libraries of
// the private library directory can neither answer nor be found when a test wants one missing.
inline void SearchLibrariesIn(const std::string& dir) {
    platform::SetLibrarySearchOverride(std::vector<std::string>{dir});
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Runs `call` and expects it to raise EArchiver with exactly `message`.
inline void ExpectMessage(const std::function<void()>& call, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "no error; expected: " << message;
    } catch (const EArchiver& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

// Puts `dir` alone on PATH, where the platform's data search finds self-extractor stubs after
// the program's own directories, and restores PATH at the end.
class StubDirectoryOnPath {
public:
    explicit StubDirectoryOnPath(const std::string& dir) {
        const char* path = std::getenv("PATH");
        saved_ = path ? path : "";
        std::filesystem::create_directories(dir);
        ::setenv("PATH", dir.c_str(), 1);
    }
    ~StubDirectoryOnPath() { ::setenv("PATH", saved_.c_str(), 1); }
    StubDirectoryOnPath(const StubDirectoryOnPath&) = delete;
    StubDirectoryOnPath& operator=(const StubDirectoryOnPath&) = delete;

private:
    std::string saved_;
};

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
    std::string dir;                              // scratch directory, removed afterwards
    std::string output = std::string(8192, 'x');  // the caller's output buffer
    TArchiverOptions options;                     // every option at its reset value
};

}  // namespace mizuru::testing
