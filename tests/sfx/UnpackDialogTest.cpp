// The windowed program's dialog on Qt's offscreen platform, over a host that records what the
// dialog asks of it and answers as a test needs.
#include <atomic>
#include <string>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "sfx/gui/UnpackDialog.h"

using mizuru::sfx::UnpackDialog;

namespace {

// The dialog is given an MzSfxHost, a table of archive details plus an unpack callback, and
// FakeHost fills it with fixed data. The callback records the arguments it receives, reports
// progress and returns the result the test chose. The tests operate the dialog's own widgets, wait
// for unpackingFinished, then check the widgets, the recorded arguments and the exit status. The
// host points into the FakeHost itself, so the fake must stay in place and outlive the dialog;
// each test declares it first.
struct FakeHost {
    MzSfxHost host{};
    MzSfxItem items[3] = {{"readme.txt", 6, MZ_SFX_FILE, nullptr},
                          {"data/", 0, MZ_SFX_DIRECTORY, nullptr},
                          {"data/big.bin", 1 << 20, MZ_SFX_FILE, nullptr}};
    // Returned only when progress never asks to stop; a stop gives MZ_SFX_CANCELLED instead.
    int answer = MZ_SFX_DONE;
    std::string report = "3 items unpacked.";
    bool runUntilStopped = false;  // call progress until it says stop
    std::string destination;
    // Stays -1 until unpack is called, which tells "not called" from both 0 and 1.
    int overwrite = -1;
    std::atomic<int> progressCalls{0};

    FakeHost() {
        host.version = MZ_SFX_DIALOG_VERSION;
        host.context = this;
        host.programName = "setup.EXE";
        host.format = "ZIP";
        host.defaultDestination = "/home/user/Downloads/setup";
        host.itemCount = 3;
        host.items = items;
        host.unpack = &FakeHost::unpack;
    }

    // Static, so that it fits the host's plain function pointer; the object comes back through
    // context.
    static int unpack(void *context, const char *destination, int overwrite, MzSfxProgressFn progress,
                      void *progressContext, const char **report) {
        auto *self = static_cast<FakeHost *>(context);
        self->destination = destination;
        self->overwrite = overwrite;
        *report = self->report.c_str();
        // With runUntilStopped false, progress is called for 0, 4096, 8192, 12288 and 16384 bytes,
        // and the fifth call is followed by the answer.
        for (uint64_t done = 0;; done += 4096) {
            ++self->progressCalls;
            // The remainder keeps the reported count below the 1 MiB total however long the loop
            // runs: after 1044480 it starts again at 0.
            if (!progress(progressContext, MZ_SFX_UNPACKING, done % (1 << 20), 1 << 20, "data/big.bin"))
                return MZ_SFX_CANCELLED;
            if (!self->runUntilStopped && done >= 4096 * 4) return self->answer;
        }
    }
};

// Clicks Unpack and waits for the worker's result.
int unpackAndWait(UnpackDialog &dialog) {
    // The spy must exist before the click, or a quick result could be missed. The count is looked
    // at first because wait only notices a signal that arrives after it starts.
    QSignalSpy finished(&dialog, &UnpackDialog::unpackingFinished);
    QTest::mouseClick(dialog.unpackButton, Qt::LeftButton);
    EXPECT_TRUE(finished.count() > 0 || finished.wait(10000));
    return finished.isEmpty() ? -1 : finished.first().first().toInt();
}

TEST(SfxUnpackDialog, ShowsTheContentsAndUnpacksIntoTheFolderChosen) {
    FakeHost fake;
    UnpackDialog dialog(fake.host);
    dialog.show();
    EXPECT_EQ(dialog.contents->topLevelItemCount(), 3);
    EXPECT_EQ(dialog.contents->topLevelItem(2)->text(0), QStringLiteral("data/big.bin"));
    EXPECT_TRUE(dialog.summaryLabel->text().contains(QStringLiteral("ZIP")));
    EXPECT_EQ(dialog.destinationEdit->text(), QStringLiteral("/home/user/Downloads/setup"));

    dialog.destinationEdit->setText(QStringLiteral("/tmp/elsewhere"));
    dialog.replaceBox->setChecked(true);
    EXPECT_EQ(unpackAndWait(dialog), MZ_SFX_DONE);
    EXPECT_EQ(fake.destination, "/tmp/elsewhere");
    EXPECT_EQ(fake.overwrite, 1);
    EXPECT_TRUE(dialog.statusLabel->text().contains(QStringLiteral("everything was unpacked")));
    // The host's last report was 16384 of 1048576 bytes, so the dialog itself must fill the bar on
    // success.
    EXPECT_EQ(dialog.progressBar->value(), dialog.progressBar->maximum());
    EXPECT_FALSE(dialog.unpackButton->isEnabled()) << "all done";
    EXPECT_EQ(dialog.exitStatus(), 0);
}

TEST(SfxUnpackDialog, AFailureShowsWhatWentWrongAndLetsTheUserTryAgain) {
    FakeHost fake;
    fake.answer = MZ_SFX_FAILED;
    fake.report = "readme.txt: not unpacked: it exists (-o replaces existing files)";
    UnpackDialog dialog(fake.host);
    // The dialog has to be shown, because isVisible is false for a child of a hidden window and
    // the check on details would fail.
    dialog.show();
    EXPECT_EQ(unpackAndWait(dialog), MZ_SFX_FAILED);
    EXPECT_TRUE(dialog.details->isVisible());
    EXPECT_TRUE(dialog.details->toPlainText().contains(QStringLiteral("it exists")));
    EXPECT_TRUE(dialog.unpackButton->isEnabled());
    EXPECT_EQ(dialog.exitStatus(), 1);
}

TEST(SfxUnpackDialog, CloseWhileUnpackingStopsTheWorkAndThenCloses) {
    FakeHost fake;
    // Unpacking cannot end by itself here, so the dialog is still working when the test looks for
    // the Cancel text and clicks it.
    fake.runUntilStopped = true;
    UnpackDialog dialog(fake.host);
    dialog.show();
    QSignalSpy finished(&dialog, &UnpackDialog::unpackingFinished);
    QTest::mouseClick(dialog.unpackButton, Qt::LeftButton);
    ASSERT_TRUE(dialog.isWorking());
    EXPECT_EQ(dialog.closeButton->text(), QStringLiteral("Cancel"));
    QTest::mouseClick(dialog.closeButton, Qt::LeftButton);
    ASSERT_TRUE(finished.count() > 0 || finished.wait(10000));
    // The fake returns this code only when progress tells it to stop, so it shows that the click
    // reached the worker. No second click follows: the dialog has to close by itself.
    EXPECT_EQ(finished.first().first().toInt(), MZ_SFX_CANCELLED);
    EXPECT_FALSE(dialog.isVisible()) << "closed once stopped";
    EXPECT_EQ(dialog.exitStatus(), 1);
}

TEST(SfxUnpackDialog, AnArchiveThatCannotBeReadOffersNothingToUnpack) {
    FakeHost fake;
    fake.host.openError = "the ZIP archive is damaged: no end of central directory record";
    // A zero count makes the list empty although items still points at the three entries.
    fake.host.itemCount = 0;
    UnpackDialog dialog(fake.host);
    dialog.show();
    EXPECT_TRUE(dialog.summaryLabel->text().contains(QStringLiteral("no end of central directory")));
    EXPECT_FALSE(dialog.unpackButton->isEnabled());
}

}  // namespace

// The platform must be set before QApplication is constructed, which is when Qt chooses it; the
// last argument 0 keeps a value already in the environment. The application object must in turn
// exist before a test creates a widget, and it lives until the tests have run.
int main(int argc, char *argv[]) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
