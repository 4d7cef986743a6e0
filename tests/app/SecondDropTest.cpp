// Dropping the same, unchanged file a second time on the real window with the real archiver
// libraries: the archive already holds it, nothing needs to change, and that is no failure
// for the user, whatever the format.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <QRadioButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "DropSimulation.h"
#include "app/DropWindow.h"

namespace mizuru::app {
namespace {

namespace fs = std::filesystem;

// One window and one scratch directory serve the whole test; summaries_ gathers whatever the
// window would have told the user.
class SecondDropTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("mizuru-second-drop-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::ofstream(dir_ / "a.txt") << "dropped twice\n";
        form_ = std::make_unique<TForm1>();
        // Even a summary with empty texts appends "\n", so an empty summaries_ proves that none
        // was presented.
        form_->SetSummaryPresenter(
            [this](QWidget*, const TBatchSummary& summary) { summaries_ += summary.text + "\n" + summary.details; });
    }
    void TearDown() override {
        // The window goes first, while its directory and the summaries_ its presenter writes to
        // still exist.
        form_.reset();
        fs::remove_all(dir_);
    }

    void DropAndWait() {
        // The spy must exist before the drop to catch its signal; a new one per call counts this
        // drop alone.
        QSignalSpy packed(form_.get(), &TForm1::DropPacked);
        ASSERT_TRUE(drop_simulation::DropFiles(form_.get(), {(dir_ / "a.txt").string()}));
        // wait() gives false after 20 seconds without a signal, which ends the loop and leaves the
        // count check to fail.
        while (packed.count() < 1 && packed.wait(20000)) {}
        ASSERT_EQ(packed.count(), 1) << "drop not packed in time";
    }

    fs::path dir_;
    std::unique_ptr<TForm1> form_;
    std::string summaries_;
};

TEST_F(SecondDropTest, ASecondDropOfAnUnchangedFileIsNoFailureInAnyFormat) {
    const struct {
        const char* extension;
        QRadioButton* TForm1::*button;
    } formats[] = {{".lzh", &TForm1::RadioButton1}, {".zip", &TForm1::RadioButton2}, {".cab", &TForm1::RadioButton3}};
    for (const auto& format : formats) {
        SCOPED_TRACE(format.extension);
        ((*form_).*format.button)->click();
        // a.txt gives a.lzh, a.zip and a.cab in turn, so each format's first drop starts without
        // an archive.
        const fs::path archive = dir_ / (std::string("a") + format.extension);
        // A fatal assertion inside DropAndWait only leaves that helper; this wrapper ends the test
        // too.
        ASSERT_NO_FATAL_FAILURE(DropAndWait());
        ASSERT_TRUE(fs::exists(archive));
        EXPECT_EQ(summaries_, "") << "the first drop";
        ASSERT_NO_FATAL_FAILURE(DropAndWait());
        EXPECT_EQ(summaries_, "") << "the second drop was reported as a failure";
        EXPECT_TRUE(fs::exists(archive));
        // EXPECT failures let the loop go on, so a summary kept here would also fail the next
        // format.
        summaries_.clear();
    }
}

}  // namespace
}  // namespace mizuru::app
