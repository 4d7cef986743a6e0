// Entry of the window tests over the real archiver libraries: a real QApplication on Qt's
// offscreen platform, and the libraries from the program's private library directory.
#include <cstdlib>

#include <QApplication>
#include <gtest/gtest.h>

#include "app/Language.h"

int main(int argc, char* argv[]) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The window's texts in English, as the tests compare them, with the catalogue it ships.
    if (!std::getenv("LC_ALL")) ::setenv("LC_MESSAGES", "C.UTF-8", 1);
    ::unsetenv("LD_LIBRARY_PATH");
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Mizuru"));
    mizuru::app::LoadCatalogue(QStringLiteral(MIZURU_TEST_CATALOGUE_DIR));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
