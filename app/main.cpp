// The program entry of the drop window: "mizuru [--format lha|zip|cab] [FILE...]". The exit
// status is 1 when a FILE was not packed, else 0.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>

#include "app/DropWindow.h"
#include "app/Language.h"
#include "app/ProgramArguments.h"
#include "platform/Directory.h"

namespace {

int signalPipe[2] = {-1, -1};

void NoteSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM (a logout, a kill), SIGINT and SIGHUP end the event loop, so that the window is
// destroyed in order: the drop in progress is cancelled and its library call comes
// back, removing its temporary file, before the program ends.
void QuitOnSignals(QObject* owner) {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char bytes[16];
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {}
        // exit, not quit: quit would close the window first, which asks the user.
        QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

}  // namespace

int main(int argc, char* argv[]) {
    using namespace mizuru::app;

    // Read before Qt starts, so that --help, --version and a mistake need no display. Qt's
    // own options are not taken from the command line; its environment variables still work.
    std::string currentDir;
    try {
        currentDir = mizuru::platform::GetCurrentDir();
    } catch (const std::exception&) {
        // Gone or unreadable: only a relative FILE needs it, and is then refused.
    }
    TProgramArguments arguments;
    try {
        arguments =
            ParseProgramArguments(std::vector<std::string>(argv + 1, argv + argc), currentDir);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "mizuru: %s\nTry 'mizuru --help' for more.\n", error.what());
        return 2;
    }
    if (arguments.help || arguments.version) {
        std::fputs((arguments.help ? ProgramUsage() : ProgramVersion()).c_str(), stdout);
        return 0;
    }

    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("Mizuru"));
    QApplication::setApplicationDisplayName(QStringLiteral("Mizuru"));
    QApplication::setApplicationVersion(QStringLiteral(MIZURU_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("io.github.mizuru.mizuru"));
    QApplication::setWindowIcon(MizuruIcon());
    LoadCatalogue(CatalogueDirectory());
    QuitOnSignals(&application);

    try {
        Form1 = new TForm1();
    } catch (const std::exception& error) {
        // Without the LHA library the window cannot be made, and the program cannot start.
        const QString message = TranslatedMessage(error.what());
        std::fprintf(stderr, "mizuru: %s\n", message.toLocal8Bit().constData());
        TForm1::ShowErrorBox(nullptr, message, QString());
        return 1;
    }
    Form1->show();
    Form1->ApplyArguments(arguments);
    QPointer<TForm1> window(Form1);
    bool argumentsPacked = true;
    // A closed window is gone by the time the loop ends: its answer is kept here.
    QObject::connect(Form1, &TForm1::ArgumentsOutcome,
                     [&argumentsPacked](bool packed) { argumentsPacked = packed; });
    if (!arguments.files.empty()) argumentsPacked = false;
    int status = application.exec();
    // Still there when the loop was ended by a signal: stop its packing before leaving, so
    // that no library is cut off in the middle of an archive.
    if (window) argumentsPacked = window->ArgumentsPacked();
    delete window.data();
    if (status == 0 && !argumentsPacked) status = 1;
    return status;
}
