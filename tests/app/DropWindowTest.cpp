// The drop window, real and offscreen, fed real QDropEvents; what reaches the archiver
// libraries is read from the recording libraries' log.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "DropSimulation.h"
#include "PackingGate.h"
#include "RecordingLibrary.h"
#include "app/DropWindow.h"
#include "app/Language.h"
#include "app/ProgressDialog.h"
#include "app/SummaryBox.h"

namespace mizuru::app {
namespace {

namespace fs = std::filesystem;
using recording::RecordingSession;

// The command text the libraries get for one dropped file, as each family builds it. The
// window follows the progress (its handler is set), so the LHA library is told -n1 and the
// CAB library -i.
std::string ExpectedCommand(const std::string& extension, const std::string& dir, const std::string& archiveBase,
                            const std::string& name) {
    std::string tail = "\"" + dir + archiveBase + extension + "\" \"" + dir + "\" \"" + name + "\" ";
    if (extension == ".lzh") return "u -+ -a1 -n1 -p1  " + tail;
    if (extension == ".zip") return " -S -D  " + tail;
    return "-a -i  " + tail;
}

const char* EntryFor(const std::string& extension) {
    if (extension == ".lzh") return "Unlha";
    if (extension == ".zip") return "Zip";
    return "Cab";
}

struct PresentedError {
    QString text;
    QString details;
    bool cursorRestored;
    bool problem;
};

class DropWindowTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("mizuru-window-test-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        work_ = dir_.string() + "/";
        form_ = std::make_unique<TForm1>();
        form_->SetSummaryPresenter([this](QWidget*, const TBatchSummary& summary) {
            presented_.push_back({QString::fromStdString(summary.text), QString::fromStdString(summary.details),
                                  form_->cursor().shape() != Qt::BusyCursor, summary.problem});
        });
    }
    void TearDown() override {
        form_.reset();
        fs::remove_all(dir_);
    }

    // A file of the work directory (made, with its directories) and its full path.
    std::string MakeFile(const std::string& relative) {
        fs::path path = fs::path(work_) / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "data";
        return path.string();
    }

    bool DropUris(const std::vector<std::string>& uris) { return drop_simulation::DropUris(form_.get(), uris); }
    bool Drop(const std::vector<std::string>& paths) { return drop_simulation::DropFiles(form_.get(), paths); }

    // Runs the event loop until `count` drops have been packed.
    void WaitForPackedDrops(QSignalSpy& spy, int count) {
        while (spy.count() < count && spy.wait(10000)) {}
        ASSERT_EQ(spy.count(), count) << "drops not packed in time";
    }

    RecordingSession session_;
    fs::path dir_;
    std::string work_;
    std::unique_ptr<TForm1> form_;
    std::vector<PresentedError> presented_;
};

struct FormatCase {
    const char* name;
    QRadioButton* TForm1::*button;  // nullptr: none clicked, as at start
    std::string extension;
};

class FormatChoiceTest : public DropWindowTest, public testing::WithParamInterface<FormatCase> {};

TEST_P(FormatChoiceTest, PacksEachFileBesideItNamedAfterIt) {
    const std::string files[] = {"a.b.txt", "README", ".profile", "v1.2/notes"};
    std::vector<std::string> paths;
    for (const auto& file : files) paths.push_back(MakeFile(file));
    if (GetParam().button) (form_.get()->*GetParam().button)->click();
    QSignalSpy packed(form_.get(), &TForm1::DropPacked);

    ASSERT_TRUE(Drop(paths));
    // The drop is finished before anything is packed.
    EXPECT_TRUE(session_.calls().empty());
    EXPECT_EQ(form_->PendingDrops(), 1u);
    // A choice made after the drop does not change it.
    form_->RadioButton1->isChecked() ? form_->RadioButton2->click() : form_->RadioButton1->click();
    WaitForPackedDrops(packed, 1);

    const std::string& ext = GetParam().extension;
    auto calls = session_.calls(EntryFor(ext));
    ASSERT_EQ(calls.size(), 4u);
    for (const auto& call : session_.calls()) {
        const std::string entry = call.entry();
        if (entry == "Unlha" || entry == "Zip" || entry == "Cab") {
            EXPECT_EQ(entry, EntryFor(ext)) << "only the chosen library packs";
        }
    }
    const std::string expected[] = {
        ExpectedCommand(ext, work_, "a.b", "a.b.txt"),
        ExpectedCommand(ext, work_, "README", "README"),
        ExpectedCommand(ext, work_, "", ".profile"),
        ExpectedCommand(ext, work_ + "v1.2/", "notes", "notes"),
    };
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(calls[i].text("command"), expected[i]);
        EXPECT_EQ(calls[i].number("size"), 8192);
        EXPECT_EQ(calls[i].number("window"), form_->Handle());
    }
    EXPECT_NE(form_->Handle(), 0u);
    EXPECT_TRUE(presented_.empty());
}

INSTANTIATE_TEST_SUITE_P(Buttons, FormatChoiceTest,
                         testing::Values(FormatCase{"NoneCheckedGivesCab", nullptr, ".cab"},
                                         FormatCase{"Lha", &TForm1::RadioButton1, ".lzh"},
                                         FormatCase{"Zip", &TForm1::RadioButton2, ".zip"},
                                         FormatCase{"Cab", &TForm1::RadioButton3, ".cab"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DropWindowTest, NameThatIsNotUtf8ReachesTheLibraryAsTheSameBytes) {
    std::string path = MakeFile("\x83\x65.txt");
    QSignalSpy packed(form_.get(), &TForm1::DropPacked);
    form_->RadioButton1->click();
    ASSERT_TRUE(Drop({path}));
    WaitForPackedDrops(packed, 1);
    auto calls = session_.calls("Unlha");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text("command"), ExpectedCommand(".lzh", work_, "\x83\x65", "\x83\x65.txt"));
}

TEST_F(DropWindowTest, DropWithoutLocalFilesIsRefused) {
    EXPECT_FALSE(DropUris({"https://example.com/a.txt", "file://elsewhere.example/a.txt"}));
    EXPECT_EQ(form_->PendingDrops(), 0u);
    QCoreApplication::processEvents();
    EXPECT_TRUE(session_.calls().empty());
}

struct StoppingCase {
    const char* name;
    std::string secondFile;  // relative to the work directory; made unless `make` is false
    bool make;
    const char* messageHolds;
};

class StoppingErrorTest : public DropWindowTest, public testing::WithParamInterface<StoppingCase> {};

// An error raised for the second of three files ends that drop; the window stays and packs
// the next drop.
TEST_P(StoppingErrorTest, EndsTheDropAndReachesTheErrorBox) {
    std::string first = MakeFile("first.txt");
    std::string second = GetParam().make ? MakeFile(GetParam().secondFile) : work_ + GetParam().secondFile;
    std::string third = MakeFile("third.txt");
    // The library also fails the first file: the one box tells both.
    session_.program({"Cab=32793", "output=first failed"});
    QSignalSpy packed(form_.get(), &TForm1::DropPacked);
    ASSERT_TRUE(Drop({first, second, third}));
    WaitForPackedDrops(packed, 1);

    auto calls = session_.calls("Cab");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text("command"), ExpectedCommand(".cab", work_, "first", "first.txt"));
    ASSERT_EQ(presented_.size(), 1u);
    EXPECT_TRUE(presented_[0].text.contains(QString::fromUtf8(GetParam().messageHolds)))
        << presented_[0].text.toStdString();
    EXPECT_TRUE(presented_[0].details.contains(QString::fromStdString(third))) << presented_[0].details.toStdString();
    // The library's reason for the earlier failure is in the box's text, its code in the details.
    EXPECT_TRUE(presented_[0].text.contains("first failed")) << presented_[0].text.toStdString();
    EXPECT_TRUE(presented_[0].details.contains("32793")) << presented_[0].details.toStdString();
    EXPECT_TRUE(presented_[0].cursorRestored);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(fs::exists(first));

    session_.program({});
    ASSERT_TRUE(Drop({third}));
    WaitForPackedDrops(packed, 2);
    EXPECT_EQ(session_.calls("Cab").size(), 2u);
    EXPECT_EQ(presented_.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Errors, StoppingErrorTest,
                         testing::Values(
                             // A double quote cannot be passed in a command text: the component refuses the name.
                             StoppingCase{"NameTheLibraryCannotTake", "say \"hi\".txt", true, "double quote"},
                             // Its directory is gone: the listing cannot enter it.
                             StoppingCase{"DirectoryThatIsGone", "gone/second.txt", false, "gone"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DropWindowTest, FileTheLibraryFailedIsListedInOneBoxAfterTheLoop) {
    std::vector<std::string> paths = {MakeFile("one.txt"), MakeFile("two.txt"), MakeFile("three.txt")};
    // The listing reports each file just before its library call: the library stand-in is
    // programmed there to fail for two.txt alone.
    // Runs on the packing thread, in front of the window's own handler.
    TArchiverProgressEvent window = form_->ArchiveFile1.OnProgress;
    form_->ArchiveFile1.OnProgress = [this, window](TArchiveFile* sender, int32_t state, MZ_EXTRACTINGINFOEX* info,
                                                    bool& abort) {
        window(sender, state, info, abort);
        if (state != MZ_ARCEXTRACT_LISTING) return;
        if (std::string(info->exinfo.szSourceFileName).ends_with("two.txt"))
            session_.program({"Cab=32793", "output=cannot write the archive"});
        else
            session_.program({"output=packed"});
    };
    QSignalSpy packed(form_.get(), &TForm1::DropPacked);
    ASSERT_TRUE(Drop(paths));
    WaitForPackedDrops(packed, 1);

    auto calls = session_.calls("Cab");
    ASSERT_EQ(calls.size(), 3u) << "the loop goes on after a failure";
    EXPECT_EQ(calls[1].number("result"), 32793);
    ASSERT_EQ(presented_.size(), 1u);
    const PresentedError& box = presented_[0];
    EXPECT_TRUE(box.text.contains(QString::fromStdString(paths[1]))) << box.text.toStdString();
    EXPECT_FALSE(box.text.contains(QString::fromStdString(paths[0]))) << box.text.toStdString();
    EXPECT_FALSE(box.text.contains(QString::fromStdString(paths[2]))) << box.text.toStdString();
    // The text says why; the details add the result code and do not say it again.
    EXPECT_TRUE(box.text.contains("cannot write the archive")) << box.text.toStdString();
    EXPECT_TRUE(box.details.contains("32793")) << box.details.toStdString();
    EXPECT_FALSE(box.details.contains("cannot write the archive")) << box.details.toStdString();
    EXPECT_FALSE(box.details.contains("packed")) << box.details.toStdString();
}

TEST_F(DropWindowTest, ShowsTheBusyCursorWhilePacking) {
    // The listing reports every file it adds; that happens inside the packing.
    PackingGate gate(*form_, [](int32_t state, const MZ_EXTRACTINGINFOEX&) { return state == MZ_ARCEXTRACT_LISTING; });
    QSignalSpy packed(form_.get(), &TForm1::DropPacked);
    ASSERT_TRUE(Drop({MakeFile("a.txt")}));
    ASSERT_TRUE(gate.WaitUntilHeld());
    EXPECT_TRUE(form_->IsPacking());
    EXPECT_EQ(form_->cursor().shape(), Qt::BusyCursor);
    gate.Release();
    WaitForPackedDrops(packed, 1);
    EXPECT_FALSE(form_->IsPacking());
    EXPECT_NE(form_->cursor().shape(), Qt::BusyCursor);
}

// The window's own box does not block the window: a drop that arrives while it is open is
// taken and waits until the box is closed.
TEST_F(DropWindowTest, ErrorBoxSaysWhyAndLaterDropsWaitUntilItIsClosed) {
    form_->SetSummaryPresenter(nullptr);
    form_->show();
    session_.program({"Cab=32793", "output=disk full"});
    std::string first = MakeFile("first.txt");
    std::string second = MakeFile("second.txt");
    QSignalSpy packed(form_.get(), &TForm1::DropPacked);

    ASSERT_TRUE(Drop({first}));
    ASSERT_TRUE(PackingGate::RunEventsUntil([&] { return form_->SummaryBox() && form_->SummaryBox()->isVisible(); }))
        << "no box for the failure";
    TSummaryBox* box = form_->SummaryBox();
    EXPECT_EQ(box->windowTitle(), "Mizuru");
    EXPECT_FALSE(box->isModal());
    const QString text = box->TextLabel->text();
    EXPECT_TRUE(text.contains(QString::fromStdString(first))) << text.toStdString();
    EXPECT_TRUE(text.contains("disk full")) << text.toStdString();
    ASSERT_NE(box->DetailsText, nullptr);
    const QString details = box->DetailsText->toPlainText();
    EXPECT_TRUE(details.contains("32793")) << details.toStdString();
    EXPECT_FALSE(details.contains("disk full")) << details.toStdString();

    session_.program({});
    EXPECT_TRUE(Drop({second}));
    QCoreApplication::processEvents();
    EXPECT_EQ(form_->PendingDrops(), 1u);
    EXPECT_EQ(session_.calls("Cab").size(), 1u) << "the second drop did not wait for the box";
    EXPECT_EQ(packed.count(), 0);

    box->OkButton->click();
    WaitForPackedDrops(packed, 2);
    auto calls = session_.calls("Cab");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].text("command"), ExpectedCommand(".cab", work_, "second", "second.txt"));
}

// Eighty failures on a small screen: the list scrolls inside the box, which stays on the
// screen with its OK button.
TEST_F(DropWindowTest, LongFailureListScrollsWithinTheScreen) {
    TBatchResult result;
    for (int i = 0; i < 80; ++i)
        result.failures.push_back({work_ + "file" + std::to_string(i) + ".txt", 32793, "disk full"});
    auto summary = SummarizeBatch(result);
    ASSERT_TRUE(summary);
    TSummaryBox box(form_.get(), *summary);
    box.show();
    QCoreApplication::processEvents();
    const QRect screen = box.screen()->availableGeometry();
    auto onScreen = [&] {
        const QRect ok(box.OkButton->mapToGlobal(QPoint(0, 0)), box.OkButton->size());
        EXPECT_TRUE(screen.contains(box.frameGeometry()))
            << box.frameGeometry().height() << " px tall on " << screen.height();
        EXPECT_TRUE(box.OkButton->isVisible() && screen.contains(ok)) << "OK is out of reach";
    };
    onScreen();
    ASSERT_NE(box.DetailsButton, nullptr);
    box.DetailsButton->click();
    QCoreApplication::processEvents();
    onScreen();
    // The details give what the box leaves out, the failures after the first ones, and scroll.
    EXPECT_TRUE(box.DetailsText->toPlainText().contains(QString::fromStdString(work_ + "file79.txt")));
    EXPECT_GT(box.DetailsText->verticalScrollBar()->maximum(), 0) << "the list does not scroll";
}

TEST_F(DropWindowTest, RadioButtonsAreOneGroupWithNoneCheckedAtStart) {
    QRadioButton* buttons[] = {form_->RadioButton1, form_->RadioButton2, form_->RadioButton3};
    const char* captions[] = {"LHA", "ZIP", "CAB"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(buttons[i]->isChecked());
        EXPECT_EQ(buttons[i]->text(), captions[i]);
        // At least the laid-out 41 x 17, and wide enough for the whole caption in the font
        // the window got; each begins on the last pixel of the one before.
        EXPECT_GE(buttons[i]->width(), 41);
        EXPECT_GE(buttons[i]->height(), 17);
        EXPECT_LE(buttons[i]->sizeHint().width(), buttons[i]->width()) << captions[i];
        EXPECT_LE(buttons[i]->sizeHint().height(), buttons[i]->height()) << captions[i];
        EXPECT_EQ(buttons[i]->y(), 0);
        EXPECT_EQ(buttons[i]->x(), i == 0 ? 0 : buttons[i - 1]->geometry().right()) << captions[i];
        EXPECT_TRUE(form_->rect().contains(buttons[i]->geometry())) << captions[i];
    }
    form_->RadioButton1->click();
    form_->RadioButton3->click();
    EXPECT_FALSE(form_->RadioButton1->isChecked());
    EXPECT_TRUE(form_->RadioButton3->isChecked());
}

TEST_F(DropWindowTest, WindowOffersOnlyTheCloseButtonAndClosingDestroysIt) {
    EXPECT_EQ(form_->windowTitle(), "Mizuru");
    Qt::WindowFlags flags = form_->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form_->acceptDrops());

    form_->show();
    QPointer<TForm1> window(form_.release());
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
}

TEST_F(DropWindowTest, TipOverTheWholeWindowAndAHintWhereTheButtonsLeaveRoom) {
    EXPECT_FALSE(form_->toolTip().isEmpty());
    // The buttons have none of their own, so the window's shows over them too.
    for (QRadioButton* button : {form_->RadioButton1, form_->RadioButton2, form_->RadioButton3})
        EXPECT_TRUE(button->toolTip().isEmpty());

    form_->show();
    // As laid out, the buttons fill the window: no room for a hint.
    EXPECT_TRUE(form_->DropHintArea().isEmpty()) << form_->size().width() << "x" << form_->size().height();
    const QColor face = form_->palette().color(QPalette::Window);
    auto marked = [&](const QRect& area) {
        QImage image = form_->grab().toImage();
        int differing = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) differing += image.pixelColor(x, y) != face;
        return differing;
    };
    const QSize laidOut = form_->size();
    form_->resize(320, 120);
    QCoreApplication::processEvents();
    const QRect area = form_->DropHintArea();
    ASSERT_FALSE(area.isEmpty());
    for (QRadioButton* button : {form_->RadioButton1, form_->RadioButton2, form_->RadioButton3})
        EXPECT_FALSE(area.intersects(button->geometry()));
    EXPECT_GT(marked(area), 50) << "nothing drawn in the free area";
    // Files dropped on the hint are taken like any other drop.
    ASSERT_TRUE(Drop({MakeFile("on-the-hint.txt")}));
    form_->resize(laidOut);
    QCoreApplication::processEvents();
    EXPECT_TRUE(form_->DropHintArea().isEmpty());
}

// Escape stops the drop in progress, from the window and from the progress dialog.
TEST_F(DropWindowTest, EscapeCancelsTheDrop) {
    for (bool fromDialog : {false, true}) {
        SCOPED_TRACE(fromDialog ? "the progress dialog" : "the window");
        presented_.clear();
        form_->show();
        QApplication::setActiveWindow(form_.get());
        PackingGate gate(*form_,
                         [](int32_t state, const MZ_EXTRACTINGINFOEX&) { return state == MZ_ARCEXTRACT_LISTING; });
        QSignalSpy packed(form_.get(), &TForm1::DropPacked);
        const std::string first = MakeFile("first.txt");
        const std::string second = MakeFile("second.txt");
        ASSERT_TRUE(Drop({first, second}));
        ASSERT_TRUE(gate.WaitUntilHeld());
        if (fromDialog) {
            ASSERT_TRUE(PackingGate::RunEventsUntil(
                [&] { return form_->ProgressDisplay() && form_->ProgressDisplay()->isVisible(); }));
            QTest::keyClick(form_->ProgressDisplay(), Qt::Key_Escape);
        } else {
            QTest::keyClick(form_.get(), Qt::Key_Escape);
        }
        gate.Release();
        WaitForPackedDrops(packed, 1);
        ASSERT_EQ(presented_.size(), 1u);
        EXPECT_TRUE(presented_[0].text.startsWith("Packing was cancelled.")) << presented_[0].text.toStdString();
        EXPECT_TRUE(presented_[0].text.contains(QString::fromStdString("Skipped:\n  " + second)))
            << presented_[0].text.toStdString();
    }
}

// The window's texts and the component's messages in the user's language.
TEST_F(DropWindowTest, TextsFollowTheLocale) {
    const char* old = std::getenv("LC_MESSAGES");
    const std::string saved = old ? old : "";
    const QString catalogue = QStringLiteral(MIZURU_TEST_CATALOGUE_DIR);
    const struct {
        const char* locale;
        const char* tip;
        const char* library;
    } cases[] = {
        {"ja_JP.UTF-8", "ここにファイルをドロップ", "libunlha32.so が必要です"},
        {"en_US.UTF-8", "Drop files here", "LZH archives need the library libunlha32.so"},
        {"de_DE.UTF-8", "Drop files here", "libunlha32.so が必要です"},
        {"C.UTF-8", "Drop files here", "LZH archives need the library libunlha32.so"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        ::setenv("LC_MESSAGES", c.locale, 1);
        LoadCatalogue(catalogue);
        TForm1 form;
        EXPECT_TRUE(form.toolTip().startsWith(QString::fromUtf8(c.tip))) << form.toolTip().toStdString();
        EXPECT_TRUE(TranslatedMessage(messages::LhaLibraryMissing).contains(QString::fromUtf8(c.library)))
            << TranslatedMessage(messages::LhaLibraryMissing).toStdString();
    }
    ::setenv("LC_MESSAGES", saved.c_str(), 1);
    LoadCatalogue(catalogue);
}

}  // namespace
}  // namespace mizuru::app
