#include "plugins/common/FileCollector.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <utility>

#include "mizuru/arcapi.h"
#include "platform/DateTime.h"
#include "platform/FileSearch.h"
#include "platform/StringList.h"
#include "plugins/common/ArchiverError.h"

namespace mizuru::plugin {
namespace platform = mizuru::platform;
namespace {

int parseDigits(std::string_view text, std::string_view whole) {
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            throw ArchiverError(MZ_ERROR_COMMAND_NAME, "bad date " + std::string(whole));
        value = value * 10 + (c - '0');
    }
    return value;
}

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

using FileId = std::pair<dev_t, ino_t>;

class Collector {
public:
    explicit Collector(const CollectOptions &options) : options_(options) {
        if (!options.earliest.empty()) earliest_ = parseDateBound(options.earliest, false);
        if (!options.latest.empty()) latest_ = parseDateBound(options.latest, true);
        for (const std::string &path : options.skipFiles) {
            struct stat info{};
            if (::stat(path.c_str(), &info) == 0) skip_.insert({info.st_dev, info.st_ino});
        }
    }

    std::set<std::string> run(const std::vector<std::string> &patterns, bool allWhenEmpty) {
        found_.clear();
        visited_.clear();
        if (patterns.empty()) {
            if (allWhenEmpty) scan("", "*");
            return std::move(found_);
        }
        for (const std::string &pattern : patterns) {
            visited_.clear();
            struct stat info{};
            if (options_.recursion > 1 && !pattern.empty() &&
                ::lstat(diskPath(pattern).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                std::string dir = pattern;
                while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
                scan(dir, "*");
                continue;
            }
            const std::size_t slash = pattern.find_last_of('/');
            if (slash == std::string::npos) scan("", pattern);
            else scan(slash == 0 ? "/" : pattern.substr(0, slash), pattern.substr(slash + 1));
        }
        return std::move(found_);
    }

private:
    std::string diskPath(const std::string &relative) const {
        if (relative.empty()) return options_.baseDirectory.empty() ? "." : options_.baseDirectory;
        if (relative[0] == '/' || options_.baseDirectory.empty()) return relative;
        std::string path = options_.baseDirectory;
        if (path.back() != '/') path.push_back('/');
        return path + relative;
    }

    static std::string join(const std::string &dir, const std::string &name) {
        if (dir.empty()) return name;
        return dir.back() == '/' ? dir + name : dir + "/" + name;
    }

    bool inDateRange(const struct stat &info) const {
        if (earliest_ && info.st_mtime < *earliest_) return false;
        if (latest_ && info.st_mtime > *latest_) return false;
        return true;
    }

    void scan(const std::string &dir, const std::string &mask) {
        const std::string path = diskPath(dir);
        struct stat dirInfo{};
        if (::stat(path.c_str(), &dirInfo) != 0) return;
        // A directory reached twice (bind mounts) is listed once.
        if (!visited_.insert({dirInfo.st_dev, dirInfo.st_ino}).second) return;

        std::unique_ptr<DIR, int (*)(DIR *)> handle(::opendir(path.c_str()), &::closedir);
        if (!handle) return;  // unreadable: simply not listed
        std::vector<std::string> subdirectories;
        while (const dirent *entry = ::readdir(handle.get())) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            const std::string relative = join(dir, name);
            // readdir's type spares a stat for the many entries the mask leaves out.
            const bool knownNotDirectory = entry->d_type != DT_UNKNOWN && entry->d_type != DT_DIR;
            const bool wanted = (name[0] != '.' || options_.includeHidden) &&
                                platform::MatchesMask(name, mask);  // the component's mask rules
            if (knownNotDirectory && !wanted) continue;
            struct stat info{};
            if (::lstat(diskPath(relative).c_str(), &info) != 0) continue;
            if (S_ISDIR(info.st_mode)) {
                subdirectories.push_back(relative);
                continue;
            }
            if (!wanted) continue;
            if (S_ISLNK(info.st_mode)) {
                // A link counts as the file it points to; links to directories are left out.
                if (::stat(diskPath(relative).c_str(), &info) != 0 || S_ISDIR(info.st_mode))
                    continue;
            }
            if (skip_.count({info.st_dev, info.st_ino}) != 0) continue;
            if (!inDateRange(info)) continue;
            found_.insert(relative);
        }
        handle.reset();

        const bool descend = options_.recursion >= 1 &&
                             (options_.pathRule <= 0 || platform::HasWildcard(mask));
        if (!descend) return;
        std::sort(subdirectories.begin(), subdirectories.end());
        for (const std::string &subdirectory : subdirectories) scan(subdirectory, mask);
    }

    const CollectOptions &options_;
    std::optional<std::time_t> earliest_, latest_;
    std::set<FileId> skip_;
    std::set<FileId> visited_;
    std::set<std::string> found_;
};

}  // namespace

bool fileNameLess(std::string_view a, std::string_view b) {
    return platform::CompareNames(a, b) < 0;
}

std::optional<std::time_t> parseDateBound(std::string_view text, bool isLatest) {
    const std::string_view whole = text;
    if (text.size() > 1 && text[0] == 'l') text.remove_prefix(1);
    std::string_view date, time;
    int year;
    switch (text.size()) {
    case 6:
    case 12:
        year = platform::ExpandTwoDigitYear(parseDigits(text.substr(0, 2), whole),
                                            platform::CurrentYear());
        date = text.substr(2, 4);
        time = text.substr(6);
        break;
    case 8:
    case 14:
        year = parseDigits(text.substr(0, 4), whole);
        date = text.substr(4, 4);
        time = text.substr(8);
        break;
    default:
        return std::nullopt;
    }
    if (time.empty()) time = isLatest ? "235959" : "000000";
    const int month = parseDigits(date.substr(0, 2), whole);
    const int day = parseDigits(date.substr(2, 2), whole);
    const int hour = parseDigits(time.substr(0, 2), whole);
    const int minute = parseDigits(time.substr(2, 2), whole);
    const int second = parseDigits(time.substr(4, 2), whole);
    static const int daysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 ||
        day > daysIn[month - 1] + (month == 2 && isLeap(year) ? 1 : 0) || hour > 23 ||
        minute > 59 || second > 59)
        throw ArchiverError(MZ_ERROR_COMMAND_NAME, "impossible date " + std::string(whole));
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

std::vector<std::string> collectFiles(const std::vector<std::string> &patterns,
                                      const CollectOptions &options) {
    const std::string base = options.baseDirectory.empty() ? "." : options.baseDirectory;
    struct stat info{};
    if (::stat(base.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw ArchiverError(MZ_ERROR_NOT_EXIST, "the base directory cannot be opened: " + base);

    Collector collector(options);
    const std::set<std::string> excluded = collector.run(options.exclusions, false);
    std::set<std::string> found = collector.run(patterns, true);
    std::vector<std::string> result;
    for (const std::string &name : found)
        if (excluded.count(name) == 0) result.push_back(name);
    std::sort(result.begin(), result.end(),
              [](const std::string &a, const std::string &b) { return fileNameLess(a, b); });
    return result;
}

}  // namespace mizuru::plugin
