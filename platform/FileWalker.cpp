#include "platform/FileWalker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <set>
#include <unordered_set>
#include <utility>

#include "platform/CodePage.h"
#include "platform/DirectoryReader.h"
#include "platform/Errors.h"
#include "platform/FileNames.h"

namespace mizuru::platform {
namespace {

// Matches by characters of the code page. A '*' takes as few characters as it can, and only
// when the rest fails does the last '*' take one more: the time grows with the product of the
// two lengths at worst, never with the number of ways the stars could split the name.
bool MatchFrom(std::string_view name, std::string_view mask, CodePage codePage) {
    constexpr std::size_t none = std::string_view::npos;
    std::size_t n = 0, m = 0;
    std::size_t starMask = none, starName = 0;  // where the text after the last '*' begins
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == '*') {
            while (m < mask.size() && mask[m] == '*') ++m;
            starMask = m;
            starName = n;
            continue;
        }
        if (m < mask.size()) {
            const std::size_t nameChar = CharLengthAt(name, n, codePage);
            const std::size_t maskChar = mask[m] == '?' ? 1 : CharLengthAt(mask, m, codePage);
            if (mask[m] == '?' || name.substr(n, nameChar) == mask.substr(m, maskChar)) {
                n += nameChar;
                m += maskChar;
                continue;
            }
        }
        if (starMask == none) return false;
        starName += CharLengthAt(name, starName, codePage);
        n = starName;
        m = starMask;
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    return m == mask.size();
}

// The directory part of a pattern: up to its last '/', without that '/' unless it is the root
// ("/x" gives "/") or follows another '/' ("a//x" gives "a//"); empty without a '/'.
std::string DirectoryPart(const std::string& pattern) {
    std::size_t slash = LastDelimiter("/", pattern);
    if (slash == std::string::npos) return {};
    std::string_view before = std::string_view(pattern).substr(0, slash);
    if (before.empty() || LastChar(before) == "/") return pattern.substr(0, slash + 1);
    return std::string(before);
}

using FileIdentity = std::pair<dev_t, ino_t>;

// The base directory of a walk, held open by a descriptor: every path is looked up from it.
class BaseDirectory {
public:
    explicit BaseDirectory(const std::string& baseDir) {
        fd_ = ::open(baseDir.empty() ? "." : baseDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        // A directory to walk is one that could be entered: search permission, as chdir asks.
        if (fd_ >= 0 && ::faccessat(fd_, ".", X_OK, AT_EACCESS) != 0) {
            const int error = errno;
            ::close(fd_);
            fd_ = -1;
            errno = error;
        }
        if (fd_ < 0) throw EInOutError("Cannot open the base directory", baseDir, errno);
    }
    BaseDirectory(const BaseDirectory&) = delete;
    BaseDirectory& operator=(const BaseDirectory&) = delete;
    ~BaseDirectory() { ::close(fd_); }
    int Fd() const { return fd_; }

private:
    int fd_ = -1;
};

// One walk: the rules, the base directory and the directories already walked.
class FileWalker {
public:
    // Receives each file found; false stops the walk.
    using Sink = std::function<bool(std::string name)>;

    // The base directory is checked before the date bounds, so a missing one is the error seen.
    FileWalker(const std::string& baseDir, const TListingRules& rules)
        : rules_(rules),
          base_(baseDir),
          earliest_(ParseDateBound(rules.earliest, "000000")),
          latest_(ParseDateBound(rules.latest, "235959")) {
        for (const std::string& path : rules.skipFiles) {
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0) skip_.insert({st.st_dev, st.st_ino});
        }
    }
    FileWalker(const FileWalker&) = delete;
    FileWalker& operator=(const FileWalker&) = delete;

    // One pattern: a directory (with r above 1) is walked whole; otherwise its directory part
    // is searched for its mask.
    bool WalkPattern(const std::string& pattern, const Sink& sink) {
        visited_.clear();
        if (rules_.recursion > 1 && IsDirectory(pattern))
            return ScanDirectory(pattern, "*.*", sink);
        return ScanDirectory(DirectoryPart(pattern), ExtractFileName(pattern), sink);
    }

    // Every file of the base directory (and below it, by the descent rule).
    bool WalkAll(const Sink& sink) {
        visited_.clear();
        return ScanDirectory({}, "*.*", sink);
    }

private:
    bool IsDirectory(const std::string& path) const {
        struct stat st {};
        return !path.empty() && ::fstatat(base_.Fd(), path.c_str(), &st, 0) == 0 &&
               S_ISDIR(st.st_mode);
    }

    // One reading of the directory serves both of its searches: the files that match the mask
    // are passed on as they come, and the subdirectories are descended into afterwards, so
    // that one directory is open at a time however deep the tree. The reader is closed on
    // every way out, a stop or an error included.
    bool ScanDirectory(const std::string& dir, const std::string& mask, const Sink& sink) {
        const bool descend = rules_.recursion >= 1 && (rules_.pathRule <= 0 || HasWildcard(mask));
        std::vector<std::string> subdirectories;
        {
            DirectoryReader reader(base_.Fd(), dir);
            FileIdentity identity;
            if (!reader.Identity(identity.first, identity.second)) return true;  // unreadable
            if (!visited_.insert(identity).second) return true;  // reached before: walked already
            DirectoryEntry entry;
            while (reader.Next(entry)) {
                if (IsFileToList(reader, entry, mask)) {
                    if (!sink(JoinPath(dir, entry.name))) return false;
                } else if (descend && entry.kind == EntryKind::Directory) {
                    // Links to directories are not descended into: one that points to an
                    // ancestor would make the descent endless.
                    subdirectories.push_back(JoinPath(dir, entry.name));
                }
            }
        }
        // Byte order: the same tree is always walked the same way, whatever the file system.
        std::sort(subdirectories.begin(), subdirectories.end());
        for (const std::string& subdirectory : subdirectories)
            if (!ScanDirectory(subdirectory, mask, sink)) return false;
        return true;
    }

    // A regular file (or a link to one) that matches the mask, hidden only when a says so,
    // not a skipped file and within the date bounds. Its status is read only when a bound or a
    // skipped file asks for it.
    bool IsFileToList(const DirectoryReader& reader, const DirectoryEntry& entry,
                      const std::string& mask) const {
        if (entry.kind != EntryKind::File || (entry.hidden && !rules_.includeHidden)) return false;
        if (!MatchesMask(entry.name, mask)) return false;
        if (skip_.empty() && earliest_ == 0 && latest_ == 0) return true;
        struct stat st {};
        if (!reader.Status(entry, st)) return false;  // gone since it was listed
        if (skip_.contains({st.st_dev, st.st_ino})) return false;
        const TDateTime written = FileTimeToDateTime(st.st_mtim);
        if (earliest_ != 0 && written < earliest_) return false;
        if (latest_ != 0 && written > latest_) return false;
        return true;
    }

    const TListingRules& rules_;
    BaseDirectory base_;
    TDateTime earliest_;
    TDateTime latest_;
    std::set<FileIdentity> skip_;
    std::set<FileIdentity> visited_;
};

}  // namespace

bool HasWildcard(std::string_view text) {
    return text.find_first_of("*?") != std::string_view::npos;
}

bool MatchesMask(std::string_view name, std::string_view mask) {
    if (mask == "*.*" || mask == "*") return true;
    return MatchFrom(name, mask, ActiveCodePage());
}

TDateTime ParseDateBound(std::string_view text, std::string_view defaultTime) {
    if (text.size() > 1 && text.front() == 'l') text = text.substr(1, 99);
    int year = 0;
    std::string_view monthDay, time = defaultTime;
    switch (text.size()) {
        case 6:
        case 12:
            year = ExpandTwoDigitYear(StrToInt(text.substr(0, 2)), CurrentYear());
            monthDay = text.substr(2, 4);
            if (text.size() == 12) time = text.substr(6, 6);
            break;
        case 8:
        case 14:
            year = StrToInt(text.substr(0, 4));
            monthDay = text.substr(4, 4);
            if (text.size() == 14) time = text.substr(8, 6);
            break;
        default: return 0;
    }
    const int month = StrToInt(monthDay.substr(0, 2));
    const int day = StrToInt(monthDay.substr(2, 2));
    const int hours = StrToInt(time.substr(0, 2));
    const int minutes = StrToInt(time.substr(2, 2));
    const int seconds = StrToInt(time.substr(4, 2));
    return EncodeDate(year, month, day) + EncodeTime(hours, minutes, seconds, 0);
}

std::vector<std::string> WalkFiles(const std::string& baseDir,
                                   const std::vector<std::string>& patterns,
                                   const TListingRules& rules, const TFoundFile& found) {
    FileWalker walker(baseDir, rules);

    // Exclusion patterns are expanded by the very same rules as the names to list.
    std::unordered_set<std::string> excluded;
    for (const std::string& pattern : rules.exclusions) {
        walker.WalkPattern(pattern, [&excluded](std::string name) {
            excluded.insert(std::move(name));
            return true;
        });
    }

    // Names are kept in a deque so that the views in the set of names seen stay valid.
    std::deque<std::string> names;
    std::unordered_set<std::string_view> seen;
    const FileWalker::Sink take = [&](std::string name) {
        if (excluded.contains(name) || seen.contains(name)) return true;
        seen.insert(names.emplace_back(std::move(name)));
        return !found || found(names.back());
    };
    if (patterns.empty()) {
        walker.WalkAll(take);
    } else {
        for (const std::string& pattern : patterns)
            if (!walker.WalkPattern(pattern, take)) break;
    }
    return {std::make_move_iterator(names.begin()), std::make_move_iterator(names.end())};
}

}  // namespace mizuru::platform
