#include "cli/ProgressLine.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "cli/Messages.h"
#include "platform/TextEscape.h"

namespace mizuru::cli {
namespace {

// At most ten lines a second: a terminal redrawn faster only costs time.
constexpr auto RedrawInterval = std::chrono::milliseconds(100);

std::string SourceName(const MZ_EXTRACTINGINFOEX& info) {
    return std::string(info.exinfo.szSourceFileName,
                       strnlen(info.exinfo.szSourceFileName, sizeof info.exinfo.szSourceFileName));
}

std::size_t TerminalWidth(std::FILE* terminal) {
    winsize size{};
    if (::ioctl(::fileno(terminal), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

// Display width of UTF-8 text, counting each character as one column (wide characters make
// the line end a little early, which the clearing of the rest of the line hides).
std::size_t Columns(const std::string& text) {
    std::size_t columns = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++columns;
    return columns;
}

// The last `columns` characters of `text`, after "...", when it is wider.
std::string TailOf(const std::string& text, std::size_t columns) {
    if (Columns(text) <= columns) return text;
    if (columns <= 3) return std::string(columns, '.');
    std::size_t keep = columns - 3;
    std::size_t at = text.size();
    while (at > 0 && keep > 0) {
        --at;
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) --keep;
    }
    return "..." + text.substr(at);
}

}  // namespace

TProgressLine::TProgressLine(std::FILE* terminal) : terminal_(terminal), start_(TClock::now()) {}

TProgressLine::~TProgressLine() { Finish(); }

std::string TProgressLine::SizeText(uint64_t bytes) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string TProgressLine::DurationText(uint64_t seconds) {
    char text[32];
    if (seconds >= 3600)
        std::snprintf(
            text, sizeof text, "%llu:%02u:%02u", static_cast<unsigned long long>(seconds / 3600),
            static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(seconds / 60),
                      static_cast<unsigned>(seconds % 60));
    return text;
}

void TProgressLine::Update(int32_t state, const MZ_EXTRACTINGINFOEX* info) {
    if (finished_ || !info) return;
    const std::string name = SourceName(*info);
    switch (state) {
        case MZ_ARCEXTRACT_LISTING: {
            // The name the listing found is relative to the base directory.
            listing_ = true;
            ++listedFiles_;
            const std::string path = listingDirectory_.empty() || name.starts_with('/')
                                         ? name
                                         : listingDirectory_ + "/" + name;
            struct stat status {};
            if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
                total_ = total_.value_or(0) + static_cast<uint64_t>(status.st_size);
            else if (!total_)
                total_ = 0;
            name_ = name;
            break;
        }
        case MZ_ARCEXTRACT_BEGIN:
        case MZ_ARCEXTRACT_COPY:
            // The next file begins: the one before is done, also when no count came for it.
            listing_ = false;
            finishedBytes_ += std::max(fileDone_, fileSize_);
            name_ = name;
            fileSize_ = info->exinfo.dwFileSize;
            fileDone_ = 0;
            fileBase_ = 0;
            lastWritten_ = 0;
            break;
        case MZ_ARCEXTRACT_INPROCESS: {
            listing_ = false;
            if (name != name_) {  // a library that sends no BEGIN
                finishedBytes_ += std::max(fileDone_, fileSize_);
                name_ = name;
                fileDone_ = 0;
                fileBase_ = 0;
                lastWritten_ = 0;
            }
            fileSize_ = info->exinfo.dwFileSize;
            // The record counts in 32 bits: a count that falls from near its top to near zero
            // has passed 4 GiB. One that falls otherwise reads the file again (a library that
            // stores what would not compress): the line holds still until it passes the
            // first reading, rather than going back.
            const uint32_t written = info->exinfo.dwWriteSize;
            if (written < lastWritten_ && lastWritten_ >= 0xC0000000u && written < 0x40000000u)
                fileBase_ += uint64_t{1} << 32;
            lastWritten_ = written;
            fileDone_ = std::max(fileDone_, fileBase_ + written);
            break;
        }
        case MZ_ARCEXTRACT_END:
            // The command is done: the current file counts whole.
            if (fileDone_ < fileSize_) fileDone_ = fileSize_;
            Draw(true);
            return;
        default: return;
    }
    Draw(false);
}

void TProgressLine::Finish() {
    if (finished_) return;
    if (lastDraw_) {
        Draw(true);
        std::fputc('\n', terminal_);
        std::fflush(terminal_);
    }
    finished_ = true;
}

void TProgressLine::Draw(bool force) {
    if (finished_) return;
    const TClock::time_point now = TClock::now();
    if (!force && lastDraw_ && now - *lastDraw_ < RedrawInterval) return;
    if (!lastDraw_ && !force && now - start_ < RedrawInterval) return;  // quick commands stay quiet
    lastDraw_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    // Back to the start of the line, the text, then clear what a longer line left.
    std::fprintf(terminal_, "\r%s\x1b[K", LineText(seconds).c_str());
    std::fflush(terminal_);
}

std::string TProgressLine::LineText(double seconds) const {
    const std::size_t width = TerminalWidth(terminal_);
    std::string shown = platform::EscapeControlCharacters(name_);
    if (listing_) {
        std::string head = text::Fill(text::ProgressListing,
                                      {std::to_string(listedFiles_), SizeText(total_.value_or(0))});
        return TailOf(head + "  " + shown, width > 1 ? width - 1 : 1);
    }
    // The whole when it is known and not passed; else the current file alone.
    const uint64_t done = finishedBytes_ + fileDone_;
    const bool whole = total_ && *total_ >= done && *total_ > 0;
    const uint64_t part = whole ? done : fileDone_;
    const uint64_t of = whole ? *total_ : fileSize_;
    std::string head = text::Fill(text::ProgressOfTotal, {SizeText(part), SizeText(of)});
    if (of > 0) {
        char percent[16];
        std::snprintf(percent, sizeof percent, "%3u%%",
                      static_cast<unsigned>(std::min<uint64_t>(part, of) * 100 / of));
        head = std::string(percent) + "  " + head;
    }
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    if (rate >= 1) {
        head += "  " + SizeText(static_cast<uint64_t>(rate)) + "/s";
        if (whole && *total_ > done)
            head += "  " + text::Fill(text::ProgressLeft,
                                      {DurationText(static_cast<uint64_t>(
                                          static_cast<double>(*total_ - done) / rate + 0.5))});
    }
    // The name takes what the numbers leave, its end kept (the file name is at the end).
    const std::size_t room = width > Columns(head) + 3 ? width - Columns(head) - 3 : 0;
    return room > 0 ? head + "  " + TailOf(shown, room) : head;
}

}  // namespace mizuru::cli
