// The progress of a command on a terminal: one line on standard error, redrawn in place from
// the libraries' progress messages (and the component's file listing), at most ten times a
// second. It shows the file at work, the bytes done of the whole (or of that file when the
// whole is not known), the percentage, the rate and the time left.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include <mizuru/arcapi.h>

namespace mizuru::cli {

class TProgressLine {
public:
    using TClock = std::chrono::steady_clock;

    explicit TProgressLine(std::FILE* terminal);
    // Ends the line when one was drawn.
    ~TProgressLine();
    TProgressLine(const TProgressLine&) = delete;
    TProgressLine& operator=(const TProgressLine&) = delete;

    // The bytes the whole command will process, when known beforehand (the members to extract).
    void SetTotal(uint64_t bytes) { total_ = bytes; }
    // Where the names of the component's listing are (the base directory of packing).
    void SetListingDirectory(std::string directory) { listingDirectory_ = std::move(directory); }

    // One progress message: a library's state and record, or the component's listing
    // (MZ_ARCEXTRACT_LISTING: a file found, its size added to the whole).
    void Update(int32_t state, const MZ_EXTRACTINGINFOEX* info);

    // Draws the last state and ends the line, once; nothing when nothing was drawn.
    void Finish();

    // "12.3 MiB", "512 B": sizes in binary units, one decimal.
    static std::string SizeText(uint64_t bytes);
    // "1:05", "2:03:04"
    static std::string DurationText(uint64_t seconds);

private:
    void Draw(bool force);
    std::string LineText(double seconds) const;

    std::FILE* terminal_;
    TClock::time_point start_;
    std::optional<TClock::time_point> lastDraw_;
    bool finished_ = false;

    // The component's listing before packing.
    bool listing_ = false;
    uint64_t listedFiles_ = 0;
    std::string listingDirectory_;

    std::optional<uint64_t> total_;  // the whole, when known
    uint64_t finishedBytes_ = 0;     // bytes of the files done before the current one
    std::string name_;               // the current file
    uint64_t fileSize_ = 0;          // its size, as the record says
    uint64_t fileDone_ = 0;          // bytes of it done, never going back
    uint64_t fileBase_ = 0;          // what the record's 32-bit count has wrapped past
    uint32_t lastWritten_ = 0;
};

}  // namespace mizuru::cli
