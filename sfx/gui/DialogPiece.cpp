/*
 * Carries a shared library inside the program's own read-only data and turns it into a callable
 * function at run time. The embedded bytes go first into a nameless file, which is then loaded
 * through its descriptor and searched for the entry symbol. Each step that fails leaves its reason
 * in the caller's error string and yields nullptr.
 */
#include "sfx/gui/DialogPiece.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "plugins/common/UniqueFd.h"

// The piece's bytes, put into this program when it is built.
asm(".section .rodata.mizuru_sfx_dialog,\"a\",@progbits\n"
    ".balign 64\n"
    ".globl mizuruSfxDialogBegin\n.hidden mizuruSfxDialogBegin\n"
    ".globl mizuruSfxDialogEnd\n.hidden mizuruSfxDialogEnd\n"
    "mizuruSfxDialogBegin:\n"
    ".incbin \"" MIZURU_SFX_DIALOG_FILE
    "\"\n"
    "mizuruSfxDialogEnd:\n"
    ".previous\n");
extern "C" const unsigned char mizuruSfxDialogBegin[], mizuruSfxDialogEnd[];

namespace mizuru::sfx {
namespace {

// Repeats until the whole buffer is out, because write may take fewer bytes than asked. EINTR
// means that a signal came first, so the same range is tried again; a zero result counts as
// failure, which keeps the loop from spinning.
bool writeAll(int fd, const unsigned char *data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// A file holding the piece: anonymous memory, else a temporary file removed at once (the
// descriptor keeps it readable).
plugin::UniqueFd pieceFile(std::string &error) {
    plugin::UniqueFd fd(::memfd_create("mizuru-sfx-dialog", MFD_CLOEXEC));
    if (!fd) {
        const char *runtime = std::getenv("XDG_RUNTIME_DIR");
        std::string pattern = std::string(runtime && *runtime ? runtime : "/tmp") + "/mizuru-sfx-dialog-XXXXXX";
        fd.reset(::mkostemp(pattern.data(), O_CLOEXEC));
        if (fd) ::unlink(pattern.c_str());
    }
    if (!fd) {
        error = std::string("no file for its window: ") + std::strerror(errno);
        return fd;
    }
    const std::size_t size = static_cast<std::size_t>(mizuruSfxDialogEnd - mizuruSfxDialogBegin);
    if (!writeAll(fd.get(), mizuruSfxDialogBegin, size)) {
        error = std::string("cannot write its window's code: ") + std::strerror(errno);
        // The reset comes after strerror has read errno, since closing a descriptor may change it.
        // The emptied descriptor is what tells loadDialogPiece of the failure.
        fd.reset();
    }
    return fd;
}

}  // namespace

MzSfxRunDialogFn loadDialogPiece(std::string &error) {
    const plugin::UniqueFd fd = pieceFile(error);
    if (!fd) return nullptr;
    // dlopen wants a path and the file has no name left, so the descriptor's entry in /proc stands
    // in; the descriptor must stay open until dlopen returns.
    const std::string path = "/proc/self/fd/" + std::to_string(fd.get());
    void *handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = ::dlerror();
        error = why ? why : "cannot load its window";
        return nullptr;
    }
    auto *run = reinterpret_cast<MzSfxRunDialogFn>(::dlsym(handle, MZ_SFX_RUN_DIALOG));
    if (!run) error = "its window has no entry";
    // The library is not closed here: the returned function lies in its mapping.
    return run;
}

}  // namespace mizuru::sfx
