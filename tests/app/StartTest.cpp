// The window at start: without the LHA library it cannot be made (the program then shows the
// message and ends). A process of its own, since a library once loaded stays loaded.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/DropWindow.h"
#include "platform/DynamicLibrary.h"

namespace mizuru::app {
namespace {

TEST(StartTest, WithoutTheLhaLibraryTheWindowCannotBeMade) {
    std::filesystem::path empty =
        std::filesystem::temp_directory_path() / ("mizuru-no-libraries-" + std::to_string(::getpid()));
    std::filesystem::create_directories(empty);
    platform::SetLibrarySearchOverride(std::vector<std::string>{empty.string()});
    try {
        TForm1 form;
        ADD_FAILURE() << "the window was made without the LHA library";
    } catch (const EArchiver& error) {
        EXPECT_STREQ(error.what(), messages::LhaLibraryMissing);
    }
    platform::SetLibrarySearchOverride(std::nullopt);
    std::filesystem::remove_all(empty);

    // With the library found again, the same start succeeds.
    TForm1 form;
    EXPECT_EQ(form.ArchiveFile1.ArchiverType(), atLha);
}

}  // namespace
}  // namespace mizuru::app
