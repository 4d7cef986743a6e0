// The windowed program's side of the dialog: the archive it carries, offered to the dialog
// piece through the C interface of DialogInterface.h.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sfx/core/Archive.h"
#include "sfx/core/CommandLine.h"
#include "sfx/gui/DialogInterface.h"

namespace mizuru::sfx {

class DialogHost {
public:
    // Opens the archive behind `programPath`; a failure is kept for the dialog to show.
    // `onStarted` is called when the window system is up.
    DialogHost(const std::string &programPath, const Options &options, void (*onStarted)(void *), void *startedContext);
    DialogHost(const DialogHost &) = delete;
    DialogHost &operator=(const DialogHost &) = delete;

    const MzSfxHost &host() const { return host_; }

private:
    static int unpackFor(void *context, const char *destination, int overwrite, MzSfxProgressFn progress,
                         void *progressContext, const char **report);
    static void started(void *context);

    MzSfxHost host_{};
    std::string name_, destination_, openError_, report_;
    std::unique_ptr<Archive> archive_;
    std::vector<MzSfxItem> items_;
    void (*onStarted_)(void *);
    void *startedContext_;
};

// The folder a windowed program suggests: beside the program, named after it without its
// extension ("report.EXE" unpacks into "report").
std::string folderBesideProgram(const std::string &programPath);

}  // namespace mizuru::sfx
