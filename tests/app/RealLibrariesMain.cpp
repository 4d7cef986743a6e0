// Entry of the window tests over the real archiver libraries: a real QApplication on Qt's
// offscreen platform, and the libraries from the program's private library directory.
#include <cstdlib>

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char* argv[]) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::unsetenv("LD_LIBRARY_PATH");
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Mizuru"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
