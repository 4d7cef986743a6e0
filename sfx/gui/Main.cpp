// The windowed self-extracting program, installed as sfx32gui.dat (ZIP's windowed stub). On a
// desktop it shows a dialog; with -l, -t, -h, without a display, or where its window cannot be
// shown (Qt missing, a display it cannot reach), it behaves as the console program does.
//
// The window runs in a child process: when Qt cannot start there (it ends the process when it
// finds no usable display), this process notices that the window never came up and unpacks in
// the terminal instead.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sfx/core/CommandLine.h"
#include "sfx/core/Console.h"
#include "sfx/core/Payload.h"
#include "sfx/gui/DialogHost.h"
#include "sfx/gui/DialogPiece.h"

namespace {

using namespace mizuru::sfx;

bool displayAvailable() {
    for (const char *name : {"WAYLAND_DISPLAY", "DISPLAY", "QT_QPA_PLATFORM"}) {
        const char *value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

// Tells the waiting parent that the window came up.
void signalStarted(void *context) {
    const int fd = *static_cast<int *>(context);
    const char started = 1;
    while (::write(fd, &started, 1) < 0 && errno == EINTR) {}
}

// In the child: loads the dialog piece and runs the dialog. Returns without having called
// signalStarted when the window cannot be shown.
int runDialog(const Options &options, const std::string &program, int argc, char **argv, int startedFd) {
    std::string error;
    const MzSfxRunDialogFn run = loadDialogPiece(error);
    if (!run) {
        std::fprintf(stderr, "%s: cannot show its window: %s\n", programName(program).c_str(), error.c_str());
        return kExitFailed;
    }
    DialogHost host(program, options, &signalStarted, &startedFd);
    return run(&host.host(), argc, argv);
}

int runWindowed(const Options &options, const std::string &program, int argc, char **argv) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return runInTerminal(options, program, true);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return runInTerminal(options, program, true);
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        const int status = runDialog(options, program, argc, argv, pipeFds[1]);
        std::fflush(nullptr);
        ::_exit(status);
    }
    ::close(pipeFds[1]);
    char started = 0;
    ssize_t got;
    while ((got = ::read(pipeFds[0], &started, 1)) < 0 && errno == EINTR) {}
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (got == 1) return WIFEXITED(status) ? WEXITSTATUS(status) : kExitFailed;
    std::fprintf(stderr, "%s: no window could be shown; unpacking as in a terminal\n", programName(program).c_str());
    return runInTerminal(options, program, true);
}

}  // namespace

int main(int argc, char *argv[]) {
    const std::string program = ownProgramPath();
    const ParsedOptions parsed = parseOptions(argc, argv, true);
    if (!parsed.error.empty()) return reportBadUsage(program, parsed.error);
    if (parsed.options.action != Action::Unpack || !displayAvailable())
        return runInTerminal(parsed.options, program, true);
    return runWindowed(parsed.options, program, argc, argv);
}
