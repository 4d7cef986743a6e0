/*
 * Ties an archive name to a back-end and runs packing through it. Setting the name picks a type by
 * extension, and setting a type creates the matching back-end; with atAutoDetect the choice waits
 * until PackFiles probes the file. PackFiles works on a copy of the options, expands the file list
 * itself when the pfComponent filter is chosen, and hands over to PackStep, which connects
 * progress and calls the back-end. Progress from the listing and from the library both reach
 * OnProgress through DoProgress.
 */
#include "archives/ArchiveFile.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "archives/ArchiverMessages.h"
#include "archives/BackendRegistry.h"
#include "archives/ProgressRelay.h"
#include "filters/FILTERS.h"
#include "platform/FileNames.h"

namespace mizuru {
namespace {

constexpr int32_t ListingAborted = MZ_ERROR_USER_CANCEL;  // 32800

// Changes only A to Z, so the result does not depend on the locale and other bytes of a name are
// left alone.
std::string AsciiLower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    });
    return text;
}

}  // namespace

TArchiveFile::TArchiveFile(void* owner)
    : owner_(owner), options_(std::make_unique<TArchiverOptions>()) {}

TArchiveFile::~TArchiveFile() = default;

HWND TArchiveFile::ProgressWindow() const { return progressRelay_ ? progressRelay_->Window() : 0; }

void TArchiveFile::SetFileName(const std::string& value) {
    // When choosing the type raises, the name keeps its old value.
    SetArchiverType(DetectArchiverType(value, true));
    fileName_ = value;
}

void TArchiveFile::SetArchiverType(TArchiverType value) {
    // The comparison relies on the enumeration's order: the types up to atBga are the ones handed
    // to CreateBackend.
    if (value <= atBga) {
        // A new back-end every time, even for the current type; if its library cannot be
        // loaded, nothing changes.
        std::unique_ptr<TArchiver> backend = CreateBackend(value);
        archiver_ = std::move(backend);
        archiverType_ = value;
        return;
    }
    switch (value) {
        case atNone: return;  // no type known: everything stays as it was
        // The back-end made earlier, if any, is kept; PackFiles replaces it once probing finds a
        // type.
        case atAutoDetect: archiverType_ = value; return;
        default:
            // atYz1 (no back-end) and values outside the enumeration.
            if (!readingSettings_) throw EArchiver(messages::CannotIdentifyType);
            archiverType_ = value;
            return;
    }
}

void TArchiveFile::SetOutputSize(int32_t size) {
    if (size < 0) throw std::invalid_argument("OutputSize must not be negative");
    // Earlier output is discarded and the whole buffer is zeroed, even when the size stays the
    // same.
    output_.assign(static_cast<std::size_t>(size), '\0');
}

int32_t TArchiveFile::PackFiles(HWND ownerWindow, const TArchiverOptions* options,
                                const std::string& baseDir, const TFileList& files) {
    // A probe that finds nothing gives atNone, which changes nothing: an earlier back-end is then
    // still used, and without one the next line raises.
    if (archiverType_ == atAutoDetect) SetArchiverType(DetectArchiverType(fileName_, false));
    if (!archiver_) throw EArchiver(messages::CannotDetermineType);
    const TArchiverOptions& given = options ? *options : *options_;
    // Loading comes before the listing, so a library that cannot be loaded is reported before time
    // is spent on walking folders.
    archiver_->LoadPackDLL();

    int32_t result = 0;
    // The back-ends read the option set they are given; a private copy keeps the caller's
    // set unchanged whatever happens.
    TArchiverOptions copy(given);
    if (given.PackFilter == pfComponent) {
        bool abort = false;
        auto list = ExpandFileList(copy, baseDir, files, abort,
                                   [this](int32_t state, MZ_EXTRACTINGINFOEX* lpEis, bool& stop) {
                                       DoProgress(state, lpEis, stop);
                                   });
        // Nothing has reached the back-end yet, so LastCommand still holds the command of the pack
        // before.
        if (abort) return ListingAborted;
        if (list && list->Count() > 0) {
            copy.jx.Clear();
            result = PackStep(ownerWindow, copy, baseDir,
                              TFileList{static_cast<const TStrings*>(list.get())});
        } else {
            // Ends the text at its first byte, so that output from an earlier pack is not taken
            // for this one's; the buffer keeps its size.
            if (!output_.empty()) output_[0] = '\0';
            result = 0;
        }
    } else {
        result = PackStep(ownerWindow, copy, baseDir, files);
    }
    lastCommand_ = archiver_->LastCommand;
    return result;
}

// Without a handler the back-end never gets a notification window.
int32_t TArchiveFile::PackStep(HWND ownerWindow, TArchiverOptions& options,
                               const std::string& baseDir, const TFileList& files) {
    // The relay is made once and reused. Its callback goes through DoProgress, which looks up
    // OnProgress at each call, so a handler assigned later is honoured.
    if (OnProgress && !progressRelay_) {
        progressRelay_ = std::make_unique<TProgressRelay>(
            [this](int32_t state, MZ_EXTRACTINGINFOEX* lpEis, bool& abort) {
                DoProgress(state, lpEis, abort);
            });
    }
    // The handler is tested again here: a relay left from an earlier pack is not attached once
    // OnProgress has been cleared.
    TProgressRelay::TAttachment relay(OnProgress ? progressRelay_.get() : nullptr, *archiver_);
    try {
        int32_t result = archiver_->Pack(ownerWindow, fileName_, options, baseDir, files,
                                         options.ResFileUsage.Contains(ruOnPack), output_);
        lastCommand_ = archiver_->LastCommand;
        return result;
    } catch (...) {
        // The command is recorded on failure too, so that a caller can show what was attempted.
        lastCommand_ = archiver_->LastCommand;
        throw;
    }
}

void TArchiveFile::DoProgress(int32_t state, MZ_EXTRACTINGINFOEX* lpEis, bool& abort) {
    if (OnProgress) OnProgress(this, state, lpEis, abort);
}

// By extension, "A.LZH" becomes ".lzh" and gives atLha. An unlisted or absent extension gives
// atNone, which SetArchiverType takes as "keep the current type". Only ".exe" is probed here,
// because that extension does not tell which archive type is inside.
TArchiverType DetectArchiverType(const std::string& fileName, bool byExtension) {
    if (!byExtension) return ProbeArchive(fileName);
    static const struct {
        const char* extension;
        TArchiverType type;
    } table[] = {
        {".z", atTgz},   {".gz", atTgz},  {".tgz", atTgz}, {".taz", atTgz}, {".tar", atTar},
        {".bz2", atBZ2}, {".gza", atBga}, {".bza", atBga}, {".rar", atRar}, {".arj", atArj},
        {".zip", atZip}, {".cab", atCab}, {".lzh", atLha},
    };
    std::string extension = AsciiLower(platform::ExtractFileExt(fileName));
    if (extension.empty()) return atNone;
    for (const auto& row : table)
        if (extension == row.extension) return row.type;
    if (extension == ".exe") return ProbeArchive(fileName);
    return atNone;
}

}  // namespace mizuru
