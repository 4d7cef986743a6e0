#include "app/BatchPacking.h"

#include <exception>
#include <utility>

#include "platform/FileNames.h"

namespace mizuru::app {

std::string ChosenExtension(bool lhaChecked, bool zipChecked) {
    if (lhaChecked) return ".lzh";
    if (zipChecked) return ".zip";
    return ".cab";
}

std::string ArchiveNameFor(const std::string& path, const std::string& extension) {
    // The extension is taken from the name alone, so dots in directory names play no part.
    std::string name = platform::ExtractFileName(path);
    std::string base = name.substr(0, name.size() - platform::ExtractFileExt(name).size());
    return platform::ExtractFilePath(path) + base + extension;
}

void ApplyStoredSettings(TArchiveFile& archiveFile) {
    archiveFile.BeginReadingSettings();
    try {
        archiveFile.SetFileName("*.lzh");
        archiveFile.SetOutputSize(0);
        TArchiverOptions& options = archiveFile.Options();
        options.a = 1;
        options.r = 0;
        options.w = UnsetString;
        options.jo = UnsetString;
        options.job = UnsetString;
        options.jyc = -1;
        options.jz = UnsetString;
        options.gr = UnsetString;
        options.ResFileUsage = {ruOnPack};
        archiveFile.SetArchiverType(atLha);
    } catch (...) {
        archiveFile.EndReadingSettings();
        throw;
    }
    archiveFile.EndReadingSettings();
}

namespace {

// The message of an error that ends a drop: EArchiver and the platform's errors say what went
// wrong; anything else still ends the drop with a message rather than the program.
std::string ErrorMessage(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& known) {
        return known.what();
    } catch (...) {
        return "An unexpected error stopped the packing.";
    }
}

// Puts a handler in front of the component's OnProgress for one scope and puts the old one
// back on the way out, errors included.
class TProgressTap {
public:
    TProgressTap(TArchiveFile& archiveFile, std::function<void(int32_t state)> tap)
        : archiveFile_(archiveFile), outer_(archiveFile.OnProgress) {
        archiveFile.OnProgress = [this, tap = std::move(tap)](TArchiveFile* sender, int32_t state,
                                                              MZ_EXTRACTINGINFOEX* info,
                                                              bool& abort) {
            tap(state);
            if (outer_) outer_(sender, state, info, abort);
        };
    }
    ~TProgressTap() { archiveFile_.OnProgress = std::move(outer_); }
    TProgressTap(const TProgressTap&) = delete;
    TProgressTap& operator=(const TProgressTap&) = delete;

private:
    TArchiveFile& archiveFile_;
    TArchiverProgressEvent outer_;
};

}  // namespace

TBatchResult PackEachFile(TArchiveFile& archiveFile, HWND ownerWindow,
                          const std::vector<std::string>& paths, const std::string& extension,
                          const TBatchControl& control) {
    TBatchResult result;
    auto cancelRequested = [&control] {
        return control.cancelRequested && control.cancelRequested();
    };
    auto skipFrom = [&](std::size_t index) {
        result.cancelled = true;
        result.skipped.assign(paths.begin() + static_cast<std::ptrdiff_t>(index), paths.end());
    };
    // What the listing found for the current path: nothing means no archive was made for it.
    std::size_t listed = 0;
    TProgressTap tap(archiveFile, [&listed](int32_t state) {
        if (state == MZ_ARCEXTRACT_LISTING) ++listed;
    });
    for (std::size_t index = 0; index < paths.size(); ++index) {
        const std::string& path = paths[index];
        if (cancelRequested()) {
            skipFrom(index);
            break;
        }
        if (control.fileStarting) control.fileStarting(index, path);
        listed = 0;
        int32_t code = 0;
        try {
            std::string name = platform::ExtractFileName(path);
            std::string dir = platform::ExtractFilePath(path);
            archiveFile.SetFileName(ArchiveNameFor(path, extension));
            archiveFile.SetOutputSize(8192);
            archiveFile.Options().a = 1;
            archiveFile.Options().ResFileUsage = {ruOnPack};
            archiveFile.Options().r = 1;
            code = archiveFile.PackFiles(ownerWindow, nullptr, dir, TFileList{name});
        } catch (...) {
            result.error = ErrorMessage(std::current_exception());
            result.stoppedAt = path;
            result.notAttempted.assign(paths.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                                       paths.end());
            break;
        }
        const bool stop = cancelRequested();
        if (code == MZ_ERROR_USER_CANCEL && stop) {
            result.cancelledPath = path;
        } else if (code != 0) {
            // The libraries show no dialogs: keep their message for the report.
            result.failures.push_back({path, code, archiveFile.Output().c_str()});
        } else if (listed == 0) {
            // Nothing of that name was found, so the library was not called.
            (platform::DirectoryExists(path) ? result.folders : result.notFound).push_back(path);
        } else {
            // A cancel that came after the library's last question leaves the file packed.
            result.packed.push_back(path);
        }
        if (stop) {
            skipFrom(index + 1);
            break;
        }
    }
    return result;
}

}  // namespace mizuru::app
