// Test-side helper for the recording archiver libraries (see README.md in this folder).
//
//   mizuru::recording::RecordingSession session;       // sets the two environment variables
//   session.program({"Unlha=32800", "output=failed"}); // what the libraries answer
//   ... load libunlha32.so from session.directory() and call it, or run a program ...
//   auto calls = session.calls("Unlha");                // what they were called with
//   EXPECT_EQ(calls.at(0).text("command"), "u -+ ...");
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "RecordingFormat.h"

namespace mizuru::recording {

// Where the recording libraries are built (MIZURU_TEST_BINARY_DIR comes from mizuru_add_test).
#ifdef MIZURU_TEST_BINARY_DIR
inline std::string libraryDirectory() { return MIZURU_TEST_BINARY_DIR "/recording"; }
// The variant of libunlha32.so that lacks UnlhaFindNext.
inline std::string missingEntryDirectory() { return MIZURU_TEST_BINARY_DIR "/recording-missing"; }
// The variant of libunarj32j.so that has UnarjExtractMem.
inline std::string arjExtractMemDirectory() { return MIZURU_TEST_BINARY_DIR "/recording-arj-extractmem"; }
#endif

struct RecordedCall {
    std::map<std::string, std::optional<std::string>> fields;

    std::string entry() const { return text("entry"); }
    bool has(const std::string &key) const { return fields.count(key) != 0; }
    // A field's text; throws when it is absent or was a null string.
    std::string text(const std::string &key) const {
        auto found = fields.find(key);
        if (found == fields.end() || !found->second) throw std::out_of_range("recorded call has no text field " + key);
        return *found->second;
    }
    // True when the field was a null string (\N).
    bool isNull(const std::string &key) const {
        auto found = fields.find(key);
        return found != fields.end() && !found->second;
    }
    long long number(const std::string &key) const { return std::stoll(text(key)); }
};

class RecordingSession {
public:
    // Makes a fresh directory for the log and the script and points the environment
    // variables at them (child processes inherit them).
    RecordingSession() {
        std::string pattern = (std::filesystem::temp_directory_path() / "mz-recording-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        logPath_ = (dir_ / "calls.log").string();
        scriptPath_ = (dir_ / "script.txt").string();
        std::ofstream(scriptPath_).flush();
        ::setenv("MIZURU_RECORDING_LOG", logPath_.c_str(), 1);
        ::setenv("MIZURU_RECORDING_SCRIPT", scriptPath_.c_str(), 1);
    }
    ~RecordingSession() {
        ::unsetenv("MIZURU_RECORDING_LOG");
        ::unsetenv("MIZURU_RECORDING_SCRIPT");
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    RecordingSession(const RecordingSession &) = delete;
    RecordingSession &operator=(const RecordingSession &) = delete;

    // Replaces the script with these lines ("key=value", values escaped as in the log).
    void program(std::initializer_list<std::string> lines) {
        std::ofstream out(scriptPath_, std::ios::binary | std::ios::trunc);
        for (const std::string &line : lines) out << line << '\n';
    }

    // Every recorded call, oldest first; only those of `entry` when it is given.
    std::vector<RecordedCall> calls(const std::string &entry = "") const {
        std::vector<RecordedCall> result;
        std::ifstream in(logPath_, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            RecordedCall call{parseLogLine(line)};
            if (entry.empty() || call.entry() == entry) result.push_back(std::move(call));
        }
        return result;
    }

    void clearLog() const {
        std::error_code ignored;
        std::filesystem::remove(logPath_, ignored);
    }

    const std::string &logPath() const { return logPath_; }
    const std::string &scriptPath() const { return scriptPath_; }

private:
    std::filesystem::path dir_;
    std::string logPath_;
    std::string scriptPath_;
};

}  // namespace mizuru::recording
