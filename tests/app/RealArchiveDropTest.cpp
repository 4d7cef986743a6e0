// Drops on the real window packed by our real archiver libraries, checked by the peer tools:
// what a user gets when a file is dropped with each format chosen.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <QApplication>
#include <QRadioButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "DropSimulation.h"
#include "support/ShellTools.h"
#include "app/DropWindow.h"

namespace mizuru::app {
namespace {

namespace fs = std::filesystem;

using test_support::RunShell;

std::string Quoted(const std::string& path) { return test_support::ShellQuote(path); }

class RealArchiveDropTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("mizuru-real-drop-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "sub");
        std::ofstream(dir_ / "a.txt") << "top-level text\n";
        std::ofstream(dir_ / "sub" / "a.txt") << "the same name one level down\n";
        std::ofstream(dir_ / "a.doc") << "a document of the same base name\n";
        form_ = std::make_unique<TForm1>();
        form_->SetErrorPresenter([this](QWidget*, const QString& text, const QString& details) {
            errors_ += (text + "\n" + details).toStdString();
        });
    }
    void TearDown() override {
        form_.reset();
        fs::remove_all(dir_);
    }

    void DropAndWait(const std::string& name) {
        QSignalSpy packed(form_.get(), &TForm1::DropPacked);
        ASSERT_TRUE(drop_simulation::DropFiles(form_.get(), {(dir_ / name).string()}));
        while (packed.count() < 1 && packed.wait(20000)) {
        }
        ASSERT_EQ(packed.count(), 1) << "drop not packed in time";
        EXPECT_EQ(errors_, "") << "the window reported a failure";
    }

    // Extracts the archive with a peer tool into a fresh directory and compares the files.
    void ExpectPeerExtractsBothCopies(const std::string& extractCommand) {
        fs::path out = dir_ / "peer-out";
        fs::remove_all(out);
        fs::create_directories(out);
        auto [status, text] = RunShell("cd " + Quoted(out.string()) + " && " + extractCommand);
        ASSERT_EQ(status, 0) << text;
        EXPECT_EQ(ReadFile(out / "a.txt"), "top-level text\n");
        EXPECT_EQ(ReadFile(out / "sub" / "a.txt"), "the same name one level down\n");
    }

    static std::string ReadFile(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir_;
    std::unique_ptr<TForm1> form_;
    std::string errors_;
};

TEST_F(RealArchiveDropTest, LhaDropMakesAnArchiveThatPeersRead) {
    form_->RadioButton1->click();
    DropAndWait("a.txt");
    std::string archive = (dir_ / "a.lzh").string();
    ASSERT_TRUE(fs::exists(archive));
    auto [status, text] = RunShell("7z t " + Quoted(archive));
    EXPECT_EQ(status, 0) << text;
    // The subdirectory file of the same name went in under its relative name.
    auto listing = RunShell("lhasa l " + Quoted(archive));
    EXPECT_NE(listing.output.find("sub/a.txt"), std::string::npos) << listing.output;
    ExpectPeerExtractsBothCopies("lhasa x " + Quoted(archive));
}

TEST_F(RealArchiveDropTest, NoChoiceMakesACabinetAndALaterDropAddsToIt) {
    DropAndWait("a.txt");  // no radio button checked: CAB
    std::string archive = (dir_ / "a.cab").string();
    ASSERT_TRUE(fs::exists(archive));
    auto [status, text] = RunShell("cabextract -t " + Quoted(archive));
    EXPECT_EQ(status, 0) << text;
    DropAndWait("a.doc");
    auto listing = RunShell("cabextract -l " + Quoted(archive));
    EXPECT_EQ(listing.status, 0) << listing.output;
    EXPECT_NE(listing.output.find("a.doc"), std::string::npos) << listing.output;
    ExpectPeerExtractsBothCopies("cabextract -q " + Quoted(archive));
}

TEST_F(RealArchiveDropTest, ZipDropMakesAnArchiveThatUnzipAcceptsAndALaterDropAddsToIt) {
    form_->RadioButton2->click();
    DropAndWait("a.txt");
    std::string archive = (dir_ / "a.zip").string();
    ASSERT_TRUE(fs::exists(archive));
    auto [status, text] = RunShell("unzip -t " + Quoted(archive));
    EXPECT_EQ(status, 0) << text;
    DropAndWait("a.doc");
    auto listing = RunShell("unzip -l " + Quoted(archive));
    EXPECT_NE(listing.output.find("a.doc"), std::string::npos) << listing.output;
    ExpectPeerExtractsBothCopies("unzip -q " + Quoted(archive));
}

}  // namespace
}  // namespace mizuru::app

int main(int argc, char* argv[]) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The real libraries, from the program's private library directory.
    ::unsetenv("LD_LIBRARY_PATH");
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Mizuru"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
