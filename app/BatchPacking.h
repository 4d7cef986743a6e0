// What the drop window does with a drop, apart from the window itself: the component's
// stored settings, the archive name for each dropped file and the batch loop that packs
// every file into an archive of its own. Free of Qt, so the loop can be driven directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archives/ARCHIVES.h"

namespace mizuru::app {

// The archive extension chosen by the radio buttons: ".lzh" when LHA is checked, else ".zip"
// when ZIP is checked, else ".cab" (CAB checked, or nothing checked as at start).
std::string ChosenExtension(bool lhaChecked, bool zipChecked);

// The archive beside `path`, named after it: the directory part (up to its last '/') and the
// name without its extension (from the name's last '.'), followed by `extension`.
// "/d/a.b.txt" -> "/d/a.b" + extension; "/d/README" -> "/d/README" + extension;
// "/d/.profile" -> "/d/" + extension (a leading dot starts the extension).
std::string ArchiveNameFor(const std::string& path, const std::string& extension);

// Applies the stored settings of the window's component, in their fixed order. Raises the
// LHA back-end's message when its library is missing: the program cannot start without it.
void ApplyStoredSettings(TArchiveFile& archiveFile);

// A file whose packing the library reported as failed (a non-zero result).
struct TPackFailure {
    std::string path;
    int32_t result = 0;
    std::string message;  // the library's output text, up to its first NUL
};

// What became of one drop: every dropped path lands in exactly one of the lists, or is the
// path an error stopped at.
struct TBatchResult {
    std::vector<std::string> packed;     // the library packed it (result 0)
    std::vector<TPackFailure> failures;  // the library returned another code
    std::vector<std::string> folders;    // a folder, and no file of its name was found
    std::vector<std::string> notFound;   // not a folder, and no file of its name was found
    // Cancel: the path whose packing was stopped (empty when the cancel came between two
    // files), and the paths after it, never started.
    bool cancelled = false;
    std::string cancelledPath;
    std::vector<std::string> skipped;
    // Set when an error (missing library, unreadable directory...) stopped the batch.
    std::optional<std::string> error;
    std::string stoppedAt;                  // the path being packed when it stopped
    std::vector<std::string> notAttempted;  // the paths after it, skipped
};

// How the one who runs a batch follows and steers it. Both are called on the batch's thread.
struct TBatchControl {
    // Asked before each file and after each library call: true ends the batch there.
    std::function<bool()> cancelRequested;
    // Told before each file is started: its index in the drop and its path.
    std::function<void(std::size_t index, const std::string& path)> fileStarting;
};

// Packs every path into ArchiveNameFor(path, extension), one PackFiles call per path, in
// order, with the owner window for the library. A non-zero result is recorded and the loop
// goes on; an exception ends the loop (archives already made stay) and is recorded; a cancel
// ends it after the current file. While it runs, the component's OnProgress also counts what
// the listing finds for each path (every report still reaches the handler that was set).
TBatchResult PackEachFile(TArchiveFile& archiveFile, HWND ownerWindow,
                          const std::vector<std::string>& paths, const std::string& extension,
                          const TBatchControl& control = {});

}  // namespace mizuru::app
