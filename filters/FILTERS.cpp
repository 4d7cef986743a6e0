#include "filters/FILTERS.h"

#include <cstring>
#include <deque>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/CodePage.h"
#include "platform/DateTime.h"
#include "platform/Directory.h"
#include "platform/FileNames.h"
#include "platform/FileSearch.h"

namespace mizuru {
namespace {

using platform::TDateTime;

// Files are searched among normal, read-only and archive entries; hidden ones join them when
// option a is 1 or more. Nothing is a system file here: the platform marks devices, pipes and
// sockets as system entries, and those are never files to pack, whatever a says.
constexpr uint32_t kPlainFileAttributes = platform::faNormal | platform::faReadOnly | platform::faArchive;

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

// A directory search that is closed whenever it ends: normally, early, or by an error.
// A search that found nothing holds nothing to close.
class SafeFindFirst {
public:
    SafeFindFirst(const std::string& pattern, uint32_t attributes)
        : found_(platform::FindFirst(pattern, attributes, rec_) == 0) {}
    SafeFindFirst(const SafeFindFirst&) = delete;
    SafeFindFirst& operator=(const SafeFindFirst&) = delete;
    ~SafeFindFirst() { platform::FindClose(rec_); }

    bool Found() const { return found_; }
    const platform::TSearchRec& Entry() const { return rec_; }
    void Next() { found_ = platform::FindNext(rec_) == 0; }

private:
    platform::TSearchRec rec_;
    bool found_;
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
          fileAttributes_(kPlainFileAttributes | (options.a >= 1 ? platform::faHidden : 0u)) {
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
    void ScanDirectory(const std::string& dir, const std::string& mask) {
        for (SafeFindFirst search(JoinPath(dir, mask), fileAttributes_); search.Found(); search.Next()) {
            if (abort_) return;  // no descent either
            const platform::TSearchRec& entry = search.Entry();
            if (InDateRange(entry.Time)) AddFoundFile(FoundFileName(dir, entry));
        }

        bool descend = options_.r >= 1 && (options_.p <= 0 || platform::HasWildcard(mask));
        if (!descend) return;
        // The subdirectories are collected before descending, so that only one directory is
        // open at a time however deep the tree. Links to directories are not followed: one that
        // points to an ancestor would make the descent endless.
        std::vector<std::string> subdirectories;
        for (SafeFindFirst search(JoinPath(dir, "*.*"), platform::faAnyFile); search.Found(); search.Next()) {
            if (abort_) return;
            const platform::TSearchRec& entry = search.Entry();
            if ((entry.Attr & platform::faDirectory) && !(entry.Attr & platform::faSymLink))
                subdirectories.push_back(FoundFileName(dir, entry));
        }
        for (const std::string& subdirectory : subdirectories) {
            if (abort_) return;
            ScanDirectory(subdirectory, mask);
        }
    }

    // There are no short (8.3) names here, so ji changes nothing: the long name is used.
    static std::string FoundFileName(const std::string& dir, const platform::TSearchRec& entry) {
        return JoinPath(dir, entry.Name);
    }

    // The last-write time is converted only when a bound asks for it.
    bool InDateRange(const timespec& fileTime) const {
        if (earliest_ == 0 && latest_ == 0) return true;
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
    uint32_t fileAttributes_;
    MZ_EXTRACTINGINFOEX report_;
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
