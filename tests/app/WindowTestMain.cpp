// Entry of the window tests: a real QApplication on Qt's offscreen platform, and the
// recording archiver libraries in front of every other library.
#include <cstdlib>

#include <QApplication>
#include <gtest/gtest.h>

#include "RecordingLibrary.h"

int main(int argc, char* argv[]) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The platform layer reads the search path at every load; libraries stay loaded once
    // loaded, so this must precede the first window.
    ::setenv("LD_LIBRARY_PATH", mizuru::recording::libraryDirectory().c_str(), 1);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Mizuru"));
    QApplication::setApplicationDisplayName(QStringLiteral("Mizuru"));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
