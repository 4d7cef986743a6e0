#include "filters/FILTERS.h"

#include <cstring>
#include <deque>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "filters/DirectoryReader.h"
#include "platform/CodePage.h"
#include "platform/DateTime.h"
#include "platform/Directory.h"
#include "platform/FileNames.h"
#include "platform/FileSearch.h"

namespace mizuru {
namespace {

using platform::TDateTime;

// The current directory for the duration of a listing: enters the base directory and returns
// to the previous one on the way out, also when the listing ends by an error.
class EnterBaseDir {
public:
    explicit EnterBaseDir(const std::string& baseDir) {
        if (baseDir.empty()) return;  // an empty base directory changes nothing
        previous_ = platform::GetCurrentDir();
        platform::ChDir(baseDir);  // EInOutError naming baseDir; nothing to restore yet
        entered_ = true;
    }
    EnterBaseDir(const EnterBaseDir&) = delete;
    EnterBaseDir& operator=(const EnterBaseDir&) = delete;

    // The normal way out: a directory that cannot be re-entered is an error the caller sees.
    void Restore() {
        if (!entered_) return;
        entered_ = false;
        platform::ChDir(previous_);
    }
    // The way out while another error is already on its way: restore as well as we can.
    ~EnterBaseDir() {
        if (entered_) platform::SetCurrentDir(previous_);
    }

private:
    std::string previous_;
    bool entered_ = false;
};

bool IsDirectory(const std::string& path) {
    int64_t attr = platform::FileGetAttr(path);
    return attr != -1 && (attr & platform::faDirectory) != 0;
}

// The directory part of a pattern: up to its last '/', without that '/' unless it is the root
// ("/x" gives "/") or follows another '/' ("a//x" gives "a//"); empty without a '/'.
std::string DirectoryPart(const std::string& pattern) {
    std::size_t slash = platform::LastDelimiter("/", pattern);
    if (slash == std::string::npos) return {};
    std::string_view before = std::string_view(pattern).substr(0, slash);
    if (before.empty() || platform::LastChar(before) == "/") return pattern.substr(0, slash + 1);
    return std::string(before);
}

// The mask of a pattern: the text behind its last '/', or all of it.
std::string ExtractMask(const std::string& pattern) { return platform::ExtractFileName(pattern); }

int ExpandYear(int twoDigitYear) {
    return platform::ExpandTwoDigitYear(twoDigitYear, platform::CurrentYear());
}

// A date bound of jo or job: YYMMDD, YYYYMMDD, YYMMDDhhmmss or YYYYMMDDhhmmss, optionally after
// a lower-case 'l'. A date alone takes defaultTime ("000000" for the earliest bound, "235959"
// for the latest), so it covers the whole day. Any other length, the unset string included, is
// no bound (0). Non-digits or an impossible date or time raise EConvertError.
TDateTime ParseDateBound(std::string_view text, std::string_view defaultTime) {
    if (text.size() > 1 && text.front() == 'l') text = text.substr(1, 99);
    int year = 0;
    std::string_view monthDay, time = defaultTime;
    switch (text.size()) {
        case 6:
        case 12:
            year = ExpandYear(platform::StrToInt(text.substr(0, 2)));
            monthDay = text.substr(2, 4);
            if (text.size() == 12) time = text.substr(6, 6);
            break;
        case 8:
        case 14:
            year = platform::StrToInt(text.substr(0, 4));
            monthDay = text.substr(4, 4);
            if (text.size() == 14) time = text.substr(8, 6);
            break;
        default:
            return 0;
    }
    int month = platform::StrToInt(monthDay.substr(0, 2));
    int day = platform::StrToInt(monthDay.substr(2, 2));
    int hours = platform::StrToInt(time.substr(0, 2));
    int minutes = platform::StrToInt(time.substr(2, 2));
    int seconds = platform::StrToInt(time.substr(4, 2));
    return platform::EncodeDate(year, month, day) + platform::EncodeTime(hours, minutes, seconds, 0);
}

// One listing: the filters of an option set, the names found so far and the report record.
class FileListing {
public:
    FileListing(const TArchiverOptions& options, const platform::TStringList* exclusions,
                const TListingCallback& callback, bool& abort)
        : options_(options),
          exclusions_(exclusions),
          callback_(callback),
          abort_(abort),
          earliest_(ParseDateBound(options.jo, "000000")),
          latest_(ParseDateBound(options.job, "235959")),
          includeHidden_(options.a >= 1) {
        std::memset(&report_, 0, sizeof report_);
    }

    // One pattern: a directory (with r above 1) is listed whole; otherwise its directory part
    // is searched for its mask.
    void ScanPattern(const std::string& pattern) {
        if (options_.r > 1 && IsDirectory(pattern))
            ScanDirectory(pattern, "*.*");
        else
            ScanDirectory(DirectoryPart(pattern), ExtractMask(pattern));
    }

    // All files of the current directory (and below it, by the descent rule).
    void ScanAll() { ScanDirectory({}, "*.*"); }

    // The names found, sorted once, each name once.
    std::unique_ptr<platform::TStringList> TakeResult() {
        std::vector<std::string> names;
        names.reserve(found_.size());
        for (auto& name : found_) names.push_back(std::move(name));
        seen_.clear();
        found_.clear();
        auto result = std::make_unique<platform::TStringList>(true, platform::TDuplicates::Ignore);
        result->AddMany(std::move(names));
        return result;
    }

private:
    // One reading of the directory serves both of its searches: the files that match the mask
    // are added as they come, in the order the system returns them, and the subdirectories are
    // descended into afterwards, so that one directory is open at a time however deep the tree.
    // The reader is closed on every way out, an abort or an error included.
    void ScanDirectory(const std::string& dir, const std::string& mask) {
        const bool descend = options_.r >= 1 && (options_.p <= 0 || platform::HasWildcard(mask));
        std::vector<std::string> subdirectories;
        {
            DirectoryReader reader(dir);
            DirectoryEntry entry;
            while (reader.Next(entry)) {
                if (abort_) return;  // no descent either
                if (IsWantedFile(entry) && platform::MatchesMask(entry.name, mask) && InDateRange(reader, entry))
                    AddFoundFile(FoundFileName(dir, entry));
                // Hidden directories are descended into whatever a says. Links to directories
                // are not: one that points to an ancestor would make the descent endless.
                else if (descend && entry.kind == EntryKind::Directory)
                    subdirectories.push_back(FoundFileName(dir, entry));
            }
        }
        for (const std::string& subdirectory : subdirectories) {
            if (abort_) return;
            ScanDirectory(subdirectory, mask);
        }
    }

    // Files are regular files (or links to them); hidden ones count only when option a is 1 or
    // more. Nothing is a system file here: devices, pipes and sockets are never files to pack.
    bool IsWantedFile(const DirectoryEntry& entry) const {
        return entry.kind == EntryKind::File && (!entry.hidden || includeHidden_);
    }

    // There are no short (8.3) names here, so ji changes nothing: the long name is used.
    static std::string FoundFileName(const std::string& dir, const DirectoryEntry& entry) {
        return JoinPath(dir, std::string(entry.name));
    }

    // The last-write time is read and converted only when a bound asks for it.
    bool InDateRange(const DirectoryReader& reader, const DirectoryEntry& entry) const {
        if (earliest_ == 0 && latest_ == 0) return true;
        timespec fileTime{};
        if (!reader.LastWriteTime(entry, fileTime)) return false;  // gone since it was listed
        TDateTime t = platform::FileTimeToDateTime(fileTime);
        if (earliest_ != 0 && t < earliest_) return false;
        if (latest_ != 0 && t > latest_) return false;
        return true;
    }

    // A name is added once (only byte-identical names are the same file) and reported when new.
    // Names are kept in a deque so that the views in the duplicate set stay valid.
    void AddFoundFile(std::string name) {
        if (exclusions_ && exclusions_->IndexOf(name) >= 0) return;
        if (seen_.contains(name)) return;
        const std::string& kept = found_.emplace_back(std::move(name));
        seen_.insert(kept);
        ReportFoundFile(kept);
    }

    void ReportFoundFile(const std::string& name) {
        if (!callback_) return;
        // The name field holds at most 513 bytes and then a NUL, as the record has always had it.
        constexpr std::size_t kMaxNameBytes = MZ_FNAME_MAX32 + 1;
        char* field = reinterpret_cast<char*>(&report_) + MZ_EXTRACTINGINFOEX_SOURCE_OFFSET;
        std::size_t length = std::min(name.size(), kMaxNameBytes);
        std::memcpy(field, name.data(), length);
        field[length] = '\0';
        callback_(MZ_ARCEXTRACT_LISTING, &report_, abort_);
    }

    const TArchiverOptions& options_;
    const platform::TStringList* exclusions_;
    const TListingCallback& callback_;
    bool& abort_;
    TDateTime earliest_;
    TDateTime latest_;
    bool includeHidden_;
    // The record's layout is packed; aligning it keeps its number fields readable in place.
    alignas(8) MZ_EXTRACTINGINFOEX report_;
    std::deque<std::string> found_;
    std::unordered_set<std::string_view> seen_;
};

}  // namespace

std::unique_ptr<platform::TStringList> ExpandFileList(TArchiverOptions& options, const std::string& baseDir,
                                                      const TFileList& files, bool& abort,
                                                      const TListingCallback& callback) {
    EnterBaseDir baseDirectory(baseDir);

    platform::TStringList patterns;
    ForEachFileName(files, [&patterns](const std::string& name) { patterns.Add(name); });

    // Exclusion patterns are expanded by the very same rules as the names to pack.
    std::unique_ptr<platform::TStringList> exclusions =
        BuildFileList(options, &options.jx, nullptr, TListingCallback(), abort, false);
    std::unique_ptr<platform::TStringList> result =
        BuildFileList(options, &patterns, exclusions.get(), callback, abort, true);

    // The finished list carries recursion, dates and paths itself, so the library must not
    // apply them again.
    options.r = NotGiven;
    options.jo = UnsetString;
    options.job = UnsetString;
    options.p = 1;

    baseDirectory.Restore();
    return result;
}

std::unique_ptr<platform::TStringList> BuildFileList(const TArchiverOptions& options,
                                                     const platform::TStrings* patterns,
                                                     const platform::TStringList* exclusions,
                                                     const TListingCallback& callback, bool& abort,
                                                     bool scanAllWhenEmpty) {
    FileListing listing(options, exclusions, callback, abort);
    if (!patterns || patterns->Count() == 0) {
        if (scanAllWhenEmpty) listing.ScanAll();
    } else {
        for (std::size_t i = 0; i < patterns->Count() && !abort; ++i) listing.ScanPattern((*patterns)[i]);
    }
    return listing.TakeResult();
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (platform::LastChar(dir) == "/") return dir + name;
    return dir + '/' + name;
}

}  // namespace mizuru
