// The window while a drop takes a while, over the real archiver libraries: progress shown
// beside it, Cancel that keeps the old archive as it was, drops and moves taken while it
// works, and closing in the middle. The packing thread is held at a known progress report,
// so what is looked at does not depend on the machine's speed.
#include <sys/stat.h>
#include <utime.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

#include "DropSimulation.h"
#include "PackingGate.h"
#include "app/DropWindow.h"
#include "app/ProgressDialog.h"
#include "support/ShellTools.h"

namespace mizuru::app {
namespace {

namespace fs = std::filesystem;
using test_support::RunShell;
using test_support::ScratchDir;
using test_support::ShellQuote;

// Large enough that every library reports progress part-way through it (each does so about
// every MiB); incompressible, so that no format makes short work of it.
constexpr std::size_t LargeSize = 6 << 20;

std::string NoiseOf(std::size_t size) {
    std::string data(size, '\0');
    uint64_t state = 0x9E3779B97F4A7C15u;
    for (char& c : data) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        c = static_cast<char>(state);
    }
    return data;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

// Sets a file's modification time `seconds` from now: a file the LHA library sees as newer
// than the member it would replace.
void Touch(const fs::path& path, int seconds) {
    struct utimbuf times {};
    times.actime = times.modtime = ::time(nullptr) + seconds;
    ::utime(path.c_str(), &times);
}

bool IsProgressOf(const MZ_EXTRACTINGINFOEX& record, const char* name) {
    return std::string(record.exinfo.szSourceFileName).ends_with(name) && record.exinfo.dwWriteSize > 0;
}

struct Format {
    const char* name;
    QRadioButton* TForm1::*button;
    const char* extension;
    const char* peerCheck;    // a peer tool's command that tests the archive
    const char* peerExtract;  // and one that extracts it into the current directory
};

void PrintTo(const Format& format, std::ostream* out) { *out << format.name; }

const Format Formats[] = {
    {"Lha", &TForm1::RadioButton1, ".lzh", "lhasa t", "lhasa x"},
    {"Zip", &TForm1::RadioButton2, ".zip", "unzip -t", "unzip -q"},
    {"Cab", &TForm1::RadioButton3, ".cab", "cabextract -t", "cabextract -q"},
};

class WindowWhileWorkingTest : public testing::Test {
protected:
    void SetUp() override {
        form_ = std::make_unique<TForm1>();
        form_->SetSummaryPresenter([this](QWidget*, const TBatchSummary& summary) { summaries_.push_back(summary); });
    }
    void TearDown() override { form_.reset(); }

    std::string PathOf(const std::string& name) const { return dir_ / name; }

    // Drops and runs the event loop until `count` drops in all have been packed.
    void WaitForDrops(QSignalSpy& packed, int count) {
        ASSERT_TRUE(PackingGate::RunEventsUntil([&] { return packed.count() >= count; }, 60000))
            << "drops not packed in time";
    }

    // Waits for the progress dialog, which comes after the window's delay, to show the held
    // report: it may have been shown before, and is refreshed a few times a second.
    TProgressDialog* WaitForProgressDialog(const std::function<bool(TProgressDialog&)>& showsHeldReport) {
        bool shown = PackingGate::RunEventsUntil(
            [&] {
                TProgressDialog* dialog = form_->ProgressDisplay();
                return dialog && dialog->isVisible() && showsHeldReport(*dialog);
            },
            10000);
        return shown ? form_->ProgressDisplay() : nullptr;
    }

    // What is in the scratch directory, by name: the temporary files libraries make beside an
    // archive would show up here.
    std::set<std::string> Entries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_.path())) names.insert(entry.path().filename().string());
        return names;
    }

    ScratchDir dir_{"mizuru-window-working"};
    std::unique_ptr<TForm1> form_;
    std::vector<TBatchSummary> summaries_;
};

class FormatTest : public WindowWhileWorkingTest, public testing::WithParamInterface<Format> {};

TEST_P(FormatTest, LargeFileShowsItsProgressAndIsPacked) {
    const Format& format = GetParam();
    const std::string data = NoiseOf(LargeSize);
    WriteFile(PathOf("large.bin"), data);
    (form_.get()->*format.button)->click();
    PackingGate gate(*form_, [](int32_t state, const MZ_EXTRACTINGINFOEX& record) {
        return state == MZ_ARCEXTRACT_INPROCESS && IsProgressOf(record, "large.bin");
    });
    QSignalSpy packed(form_.get(), &TForm1::DropPacked);
    ASSERT_TRUE(drop_simulation::DropFiles(form_.get(), {PathOf("large.bin")}));
    ASSERT_TRUE(gate.WaitUntilHeld()) << "no progress from the library part-way through the file";

    TProgressDialog* dialog = WaitForProgressDialog([](TProgressDialog& shown) { return shown.Bar->value() > 0; });
    ASSERT_NE(dialog, nullptr) << "no progress shown for a drop that takes a while";
    EXPECT_EQ(dialog->FileLabel->text(), "Packing large.bin");
    EXPECT_EQ(dialog->CountLabel->text(), "File 1 of 1");
    EXPECT_LT(dialog->Bar->value(), dialog->Bar->maximum());
    const QString total = QLocale().formattedDataSize(static_cast<qint64>(LargeSize));
    EXPECT_TRUE(dialog->BytesLabel->text().endsWith(" of " + total)) << dialog->BytesLabel->text().toStdString();
    EXPECT_TRUE(dialog->CancelButton->isEnabled());

    gate.Release();
    WaitForDrops(packed, 1);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(summaries_.empty());
    const std::string archive = PathOf(std::string("large") + format.extension);
    auto check = RunShell(std::string(format.peerCheck) + " " + ShellQuote(archive));
    EXPECT_EQ(check.status, 0) << check.output;
    fs::create_directories(dir_.path() / "out");
    auto extract =
        RunShell("cd " + ShellQuote(PathOf("out")) + " && " + format.peerExtract + " " + ShellQuote(archive));
    ASSERT_EQ(extract.status, 0) << extract.output;
    EXPECT_TRUE(ReadFile(dir_.path() / "out" / "large.bin") == data) << "the packed file differs";
}

TEST_P(FormatTest, CancelKeepsTheOldArchiveAndSkipsTheRest) {
    const Format& format = GetParam();
    (form_.get()->*format.button)->click();
    QSignalSpy packed(form_.get(), &TForm1::DropPacked);
    // An archive from an earlier drop of a small large.bin: the one the cancel must keep.
    WriteFile(PathOf("large.bin"), "the first version\n");
    ASSERT_TRUE(drop_simulation::DropFiles(form_.get(), {PathOf("large.bin")}));
    WaitForDrops(packed, 1);
    const std::string archive = PathOf(std::string("large") + format.extension);
    const std::string before = ReadFile(archive);
    ASSERT_FALSE(before.empty());

    WriteFile(PathOf("large.bin"), NoiseOf(LargeSize));
    Touch(PathOf("large.bin"), 10);
    WriteFile(PathOf("first.txt"), "packed before the cancel\n");
    WriteFile(PathOf("after.txt"), "never reached\n");
    const std::set<std::string> entriesBefore = [&] {
        auto names = Entries();
        names.insert(std::string("first") + format.extension);
        return names;
    }();
    PackingGate gate(*form_, [](int32_t state, const MZ_EXTRACTINGINFOEX& record) {
        return state == MZ_ARCEXTRACT_INPROCESS && IsProgressOf(record, "large.bin");
    });
    ASSERT_TRUE(
        drop_simulation::DropFiles(form_.get(), {PathOf("first.txt"), PathOf("large.bin"), PathOf("after.txt")}));
    ASSERT_TRUE(gate.WaitUntilHeld());
    TProgressDialog* dialog = WaitForProgressDialog(
        [](TProgressDialog& shown) { return shown.CountLabel->text() == "File 2 of 3" && shown.Bar->value() > 0; });
    ASSERT_NE(dialog, nullptr) << "the progress of the second file was not shown";
    dialog->CancelButton->click();
    EXPECT_EQ(dialog->CountLabel->text(), "Cancelling...");
    EXPECT_FALSE(dialog->CancelButton->isEnabled());
    // The answer to the held report is the cancel.
    gate.Release();
    WaitForDrops(packed, 2);

    EXPECT_TRUE(ReadFile(archive) == before) << "the old archive was changed";
    EXPECT_TRUE(fs::exists(PathOf(std::string("first") + format.extension)));
    EXPECT_FALSE(fs::exists(PathOf(std::string("after") + format.extension)));
    EXPECT_EQ(Entries(), entriesBefore) << "something was left beside the archives";
    ASSERT_EQ(summaries_.size(), 1u);
    EXPECT_FALSE(summaries_[0].problem);
    EXPECT_EQ(summaries_[0].text,
              "Packing was cancelled.\n\n"
              "Packed:\n  " +
                  PathOf("first.txt") +
                  "\n"
                  "Cancelled:\n  " +
                  PathOf("large.bin") +
                  "\n"
                  "Skipped:\n  " +
                  PathOf("after.txt") + "\n");
}

INSTANTIATE_TEST_SUITE_P(Libraries, FormatTest, testing::ValuesIn(Formats),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowWhileWorkingTest, WindowStaysLiveAndASecondDropIsPackedAfterTheFirst) {
    form_->RadioButton1->click();
    form_->show();
    WriteFile(PathOf("large.bin"), NoiseOf(LargeSize));
    WriteFile(PathOf("second.txt"), "dropped while the first was packed\n");
    PackingGate gate(*form_, [](int32_t state, const MZ_EXTRACTINGINFOEX& record) {
        return state == MZ_ARCEXTRACT_INPROCESS && IsProgressOf(record, "large.bin");
    });
    QSignalSpy packed(form_.get(), &TForm1::DropPacked);
    ASSERT_TRUE(drop_simulation::DropFiles(form_.get(), {PathOf("large.bin")}));
    ASSERT_TRUE(gate.WaitUntilHeld());

    // The library is in the middle of the first drop: the window still answers.
    ASSERT_TRUE(drop_simulation::DropFiles(form_.get(), {PathOf("second.txt")}));
    QCoreApplication::processEvents();
    EXPECT_EQ(form_->PendingDrops(), 1u);
    EXPECT_FALSE(fs::exists(PathOf("second.lzh")));
    form_->move(form_->pos() + QPoint(30, 20));
    const QPoint moved = form_->pos();
    EXPECT_FALSE(form_->grab().isNull());  // paints
    TProgressDialog* dialog = WaitForProgressDialog(
        [](TProgressDialog& shown) { return shown.CountLabel->text() == "File 1 of 1, 1 more drop waiting"; });
    EXPECT_NE(dialog, nullptr) << "the waiting drop was not shown";
    EXPECT_EQ(form_->pos(), moved);

    gate.Release();
    WaitForDrops(packed, 2);
    EXPECT_EQ(form_->PendingDrops(), 0u);
    EXPECT_TRUE(summaries_.empty());
    auto listing = RunShell("lhasa l " + ShellQuote(PathOf("second.lzh")));
    EXPECT_NE(listing.output.find("second.txt"), std::string::npos) << listing.output;
    EXPECT_EQ(RunShell("lhasa t " + ShellQuote(PathOf("large.lzh"))).status, 0);
}

struct CloseCase {
    const char* name;
    QMessageBox::StandardButton answer;
};

void PrintTo(const CloseCase& closeCase, std::ostream* out) { *out << closeCase.name; }

class CloseWhileWorkingTest : public WindowWhileWorkingTest, public testing::WithParamInterface<CloseCase> {};

// Closing asks first. "Yes" cancels (the old archive stays as it was) and closes once the
// library has stopped; "No" lets the drop finish and keeps the window.
TEST_P(CloseWhileWorkingTest, AsksAndCancelsOnlyWhenTold) {
    const bool cancel = GetParam().answer == QMessageBox::Yes;
    form_->RadioButton1->click();
    form_->show();
    QSignalSpy packed(form_.get(), &TForm1::DropPacked);
    WriteFile(PathOf("large.bin"), "the first version\n");
    ASSERT_TRUE(drop_simulation::DropFiles(form_.get(), {PathOf("large.bin")}));
    WaitForDrops(packed, 1);
    const std::string before = ReadFile(PathOf("large.lzh"));
    WriteFile(PathOf("large.bin"), NoiseOf(LargeSize));
    Touch(PathOf("large.bin"), 10);

    auto gate = std::make_unique<PackingGate>(*form_, [](int32_t state, const MZ_EXTRACTINGINFOEX& record) {
        return state == MZ_ARCEXTRACT_INPROCESS && IsProgressOf(record, "large.bin");
    });
    ASSERT_TRUE(drop_simulation::DropFiles(form_.get(), {PathOf("large.bin")}));
    ASSERT_TRUE(gate->WaitUntilHeld());

    QString question;
    QTimer answerer;
    answerer.setInterval(20);
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        question = box->text();
        box->button(GetParam().answer)->click();
    });
    answerer.start();
    QPointer<TForm1> window(form_.release());
    window->close();
    answerer.stop();
    // The answer has been acted on; the library goes on from the held report. The window is
    // still there: a closing window goes at the next turn of the event loop.
    ASSERT_FALSE(window.isNull());
    gate.reset();
    EXPECT_TRUE(question.contains("Cancel the packing and close the window?")) << question.toStdString();

    if (cancel) {
        EXPECT_TRUE(PackingGate::RunEventsUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return window.isNull();
        })) << "the window did not close after the cancel";
        EXPECT_TRUE(ReadFile(PathOf("large.lzh")) == before) << "the old archive was changed";
        EXPECT_TRUE(summaries_.empty()) << "no summary while the window closes";
    } else {
        form_.reset(window.data());
        WaitForDrops(packed, 2);
        EXPECT_TRUE(window->isVisible());
        EXPECT_NE(ReadFile(PathOf("large.lzh")), before);
        EXPECT_EQ(RunShell("lhasa t " + ShellQuote(PathOf("large.lzh"))).status, 0);
    }
    std::set<std::string> expected = {"large.bin", "large.lzh"};
    EXPECT_EQ(Entries(), expected);
}

INSTANTIATE_TEST_SUITE_P(Answers, CloseWhileWorkingTest,
                         testing::Values(CloseCase{"YesCancels", QMessageBox::Yes},
                                         CloseCase{"NoGoesOn", QMessageBox::No}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mizuru::app
