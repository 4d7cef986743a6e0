// The program entry of the drop window. It reads no command line of its own.
#include <cstdio>
#include <exception>

#include <QApplication>

#include "app/DropWindow.h"

int main(int argc, char* argv[]) {
    using mizuru::app::Form1;
    using mizuru::app::TForm1;

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Mizuru"));
    QApplication::setApplicationDisplayName(QStringLiteral("Mizuru"));
    QApplication::setDesktopFileName(QStringLiteral("io.github.mizuru.Mizuru"));
    QApplication::setWindowIcon(mizuru::app::MizuruIcon());

    try {
        Form1 = new TForm1();
    } catch (const std::exception& error) {
        // Without the LHA library the window cannot be made, and the program cannot start.
        std::fprintf(stderr, "mizuru: %s\n", error.what());
        TForm1::ShowErrorBox(nullptr, QString::fromLocal8Bit(error.what()), QString());
        return 1;
    }
    Form1->show();
    return application.exec();
}
