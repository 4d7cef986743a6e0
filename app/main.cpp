// The program entry of the drop window: "mizuru [--format lha|zip|cab] [FILE...]".
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <QApplication>
#include <QPointer>

#include "app/DropWindow.h"
#include "app/ProgramArguments.h"
#include "platform/Directory.h"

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
        arguments = ParseProgramArguments(std::vector<std::string>(argv + 1, argv + argc), currentDir);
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
    QApplication::setDesktopFileName(QStringLiteral("io.github.mizuru.Mizuru"));
    QApplication::setWindowIcon(MizuruIcon());

    try {
        Form1 = new TForm1();
    } catch (const std::exception& error) {
        // Without the LHA library the window cannot be made, and the program cannot start.
        std::fprintf(stderr, "mizuru: %s\n", error.what());
        TForm1::ShowErrorBox(nullptr, QString::fromLocal8Bit(error.what()), QString());
        return 1;
    }
    Form1->show();
    Form1->ApplyArguments(arguments);
    QPointer<TForm1> window(Form1);
    int status = application.exec();
    // Still there when the loop was ended from outside: stop its packing before leaving, so
    // that no library is cut off in the middle of an archive.
    delete window.data();
    return status;
}
