// Entry of the window tests: a real QApplication on Qt's offscreen platform, and the
// recording archiver libraries in front of every other library.
#include <cstdlib>

#include <QApplication>
#include <gtest/gtest.h>

#include "app/Language.h"

#include "RecordingLibrary.h"

int main(int argc, char* argv[]) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The window's texts in English, as the tests compare them, with the catalogue it ships.
    if (!std::getenv("LC_ALL")) ::setenv("LC_MESSAGES", "C.UTF-8", 1);
    // The platform layer reads the search path at every load; libraries stay loaded once
    // loaded, so this must precede the first window.
    ::setenv("LD_LIBRARY_PATH", mizuru::recording::libraryDirectory().c_str(), 1);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Mizuru"));
    QApplication::setApplicationDisplayName(QStringLiteral("Mizuru"));
    mizuru::app::LoadCatalogue(QStringLiteral(MIZURU_TEST_CATALOGUE_DIR));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
