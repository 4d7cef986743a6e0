/*
 * Fills the C structure with pointers into the object's own members, and leads the C callbacks
 * back to the object through `context`. The archive is opened once, in the constructor; if that
 * fails, the structure carries the error text instead, so the dialog still has something to show.
 * Each later call of unpackFor runs unpack on that archive and turns its report or exception into
 * a result code and a text. The pointers hold only while the object lives.
 */
#include "sfx/gui/DialogHost.h"

#include "plugins/common/ArchiverError.h"
#include "plugins/common/FileSystem.h"
#include "sfx/core/Console.h"
#include "sfx/core/Payload.h"
#include "sfx/core/Unpack.h"

namespace mizuru::sfx {
namespace {

int kindOf(ItemKind kind) {
    switch (kind) {
        case ItemKind::File: return MZ_SFX_FILE;
        case ItemKind::Directory: return MZ_SFX_DIRECTORY;
        case ItemKind::Symlink: return MZ_SFX_SYMLINK;
        default: return MZ_SFX_OTHER;
    }
}

std::string lines(const std::vector<std::string> &texts) {
    std::string text;
    for (const std::string &line : texts) text += line + "\n";
    return text;
}

}  // namespace

std::string folderBesideProgram(const std::string &programPath) {
    const std::string name = plugin::lastComponent(programPath);
    const std::size_t dot = name.rfind('.');
    // A dot in first place is no extension: ".setup" stays whole and becomes ".setup.files". Only
    // the last extension goes, so "data.tar.exe" gives "data.tar".
    std::string folder = dot != std::string::npos && dot > 0 ? name.substr(0, dot) : name;
    if (folder == name) folder += ".files";  // no extension: the program itself has that name
    return plugin::joinPath(plugin::directoryOf(programPath), folder);
}

DialogHost::DialogHost(const std::string &programPath, const Options &options, void (*onStarted)(void *),
                       void *startedContext)
    : name_(programName(programPath)),
      destination_(options.destination.value_or(folderBesideProgram(programPath))),
      onStarted_(onStarted),
      startedContext_(startedContext) {
    try {
        archive_ = openPayload(programPath, payloadOffset(programPath));
        // The C items borrow their strings from the archive's items, so archive_ has to stay open
        // and unchanged as long as they are used. They keep the archive's order, on which the
        // progress lookup by index relies.
        for (const Item &item : archive_->items())
            items_.push_back({item.name.c_str(), item.size, kindOf(item.kind),
                              item.problem.empty() ? nullptr : item.problem.c_str()});
    } catch (const plugin::ArchiverError &error) {
        openError_ = error.what();
    }
    // The pointers are taken only now that the members are filled: another push_back could move
    // the array behind items_.data().
    host_.version = MZ_SFX_DIALOG_VERSION;
    host_.context = this;
    host_.programName = name_.c_str();
    host_.format = archive_ ? archive_->format() : nullptr;
    host_.openError = archive_ ? nullptr : openError_.c_str();
    host_.defaultDestination = destination_.c_str();
    host_.overwrite = options.overwrite ? 1 : 0;
    host_.withoutAsking = options.withoutAsking ? 1 : 0;
    host_.itemCount = items_.size();
    host_.items = items_.data();
    host_.unpack = &DialogHost::unpackFor;
    host_.started = &DialogHost::started;
}

void DialogHost::started(void *context) {
    auto *self = static_cast<DialogHost *>(context);
    if (self->onStarted_) self->onStarted_(self->startedContext_);
}

int DialogHost::unpackFor(void *context, const char *destination, int overwrite, MzSfxProgressFn progress,
                          void *progressContext, const char **report) {
    auto *self = static_cast<DialogHost *>(context);
    // openError_ is a member too, so the pointer stays good after the return.
    if (!self->archive_) {
        *report = self->openError_.c_str();
        return MZ_SFX_FAILED;
    }
    UnpackOptions options;
    options.overwrite = overwrite != 0;
    // Capturing by reference is fine here, because unpack calls this only while it runs, before
    // this function returns.
    options.progress = [&](const ProgressState &state) {
        const int phase = state.phase == Phase::Checking ? MZ_SFX_CHECKING : MZ_SFX_UNPACKING;
        return progress(progressContext, phase, state.done, state.total, self->items_.at(state.index).name) != 0;
    };
    // Failure is the starting value, so the handlers below that set only a text still return it.
    int result = MZ_SFX_FAILED;
    try {
        const UnpackReport done = unpack(*self->archive_, destination, options);
        // Kept in a member because the caller reads the text through `*report` after this function
        // has returned; the next unpacking replaces it.
        self->report_ = std::to_string(done.unpacked.size()) + " items unpacked into " + destination + ".\n";
        if (!done.complete())
            self->report_ += std::to_string(done.problems.size()) + " NOT unpacked:\n" + lines(done.problems);
        result = done.complete() ? MZ_SFX_DONE : MZ_SFX_FAILED;
    } catch (const Cancelled &) {
        self->report_ = "Stopped before the end.\n";
        result = MZ_SFX_CANCELLED;
    } catch (const plugin::ArchiverError &error) {
        self->report_ = std::string(error.what()) + "\nNothing was unpacked.\n";
    } catch (const std::bad_alloc &) {
        self->report_ = "Out of memory.\n";
    }
    *report = self->report_.c_str();
    return result;
}

}  // namespace mizuru::sfx
