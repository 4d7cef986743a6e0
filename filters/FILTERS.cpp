#include "filters/FILTERS.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/FileWalker.h"

namespace mizuru {
namespace {

// The walker's rules from an option set.
platform::TListingRules ListingRulesOf(const TArchiverOptions& options) {
    platform::TListingRules rules;
    rules.recursion = options.r;
    rules.pathRule = options.p;
    rules.includeHidden = options.a >= 1;
    rules.earliest = options.jo;
    rules.latest = options.job;
    rules.exclusions = options.jx.Lines();
    return rules;
}

// Imitates a library's progress message for each file the listing adds: only the record's
// source name is ever written, the rest stays zero as it was when the listing started.
class FoundFileReport {
public:
    FoundFileReport(const TListingCallback& callback, bool& abort)
        : callback_(callback), abort_(abort) {
        std::memset(&report_, 0, sizeof report_);
    }

    // False when the handler asked to stop.
    bool Report(const std::string& name) {
        if (!callback_) return true;
        // The name field holds at most 513 bytes and then a NUL, as the record has always had it.
        constexpr std::size_t kMaxNameBytes = MZ_FNAME_MAX32 + 1;
        char* field = reinterpret_cast<char*>(&report_) + MZ_EXTRACTINGINFOEX_SOURCE_OFFSET;
        const std::size_t length = std::min(name.size(), kMaxNameBytes);
        std::memcpy(field, name.data(), length);
        field[length] = '\0';
        callback_(MZ_ARCEXTRACT_LISTING, &report_, abort_);
        return !abort_;
    }

private:
    const TListingCallback& callback_;
    bool& abort_;
    // The record's layout is packed; aligning it keeps its number fields readable in place.
    alignas(8) MZ_EXTRACTINGINFOEX report_;
};

}  // namespace

std::unique_ptr<platform::TStringList> ExpandFileList(TArchiverOptions& options,
                                                      const std::string& baseDir,
                                                      const TFileList& files, bool& abort,
                                                      const TListingCallback& callback) {
    std::vector<std::string> patterns;
    ForEachFileName(files, [&patterns](const std::string& name) { patterns.push_back(name); });

    FoundFileReport report(callback, abort);
    std::vector<std::string> names =
        platform::WalkFiles(baseDir, patterns, ListingRulesOf(options),
                            [&report](const std::string& name) { return report.Report(name); });

    // The finished list carries recursion, dates and paths itself, so the library must not
    // apply them again.
    options.r = NotGiven;
    options.jo = UnsetString;
    options.job = UnsetString;
    options.p = 1;

    auto result = std::make_unique<platform::TStringList>(true, platform::TDuplicates::Ignore);
    result->AddMany(std::move(names));
    return result;
}

}  // namespace mizuru
