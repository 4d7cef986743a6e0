// Drops on the real window packed by our real archiver libraries, checked by the peer tools:
// what a user gets when a file is dropped with each format chosen.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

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
        form_->SetSummaryPresenter(
            [this](QWidget*, const TBatchSummary& summary) { errors_ += summary.text + "\n" + summary.details; });
    }
    void TearDown() override {
        form_.reset();
        fs::remove_all(dir_);
    }

    void DropAndWait(const std::string& name) {
        DropAndWaitForSummary(name);
        EXPECT_EQ(errors_, "") << "the window reported a failure";
    }

    // Drops and waits until the drop has been packed; what its summary box said is in errors_.
    void DropAndWaitForSummary(const std::string& name) {
        QSignalSpy packed(form_.get(), &TForm1::DropPacked);
        ASSERT_TRUE(drop_simulation::DropFiles(form_.get(), {(dir_ / name).string()}));
        WaitFor(packed, 1);
    }

    static void WaitFor(QSignalSpy& packed, int count) {
        while (packed.count() < count && packed.wait(20000)) {}
        ASSERT_EQ(packed.count(), count) << "drop not packed in time";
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

    // The member names as the LHA library lists them, through the window's own component.
    std::vector<std::string> LhaMembers(const fs::path& archive) {
        TArchiver* lha = form_->ArchiveFile1.Archiver();
        std::vector<std::string> names;
        MZ_HARC handle = lha->OpenArchive(0, archive.string(), 0);
        if (handle == 0) return names;
        MZ_INDIVIDUALINFO info{};
        for (int32_t result = lha->FindFirst(handle, &info, "*"); result == 0; result = lha->FindNext(handle, &info))
            names.emplace_back(info.szFileName);
        lha->CloseArchive(handle);
        return names;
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

// Linux names are bytes: a directory or file named in Latin-1 or Shift_JIS is packed beside
// itself under its own name, with the extension replaced, whatever the locale's character set.
TEST_F(RealArchiveDropTest, LhaDropOfNamesThatAreNotValidUtf8) {
    struct {
        std::string file, archive, member;
    } cases[] = {
        {"caf\xE9/notes.txt", "caf\xE9/notes.lzh", "notes.txt"},                 // Latin-1 directory
        {"\x8F\x91\x97\xDE/memo.txt", "\x8F\x91\x97\xDE/memo.lzh", "memo.txt"},  // Shift_JIS directory
        {"r\xE9sum\xE9.txt", "r\xE9sum\xE9.lzh", "r\xE9sum\xE9.txt"},            // Latin-1 file name
    };
    form_->RadioButton1->click();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        fs::create_directories((dir_ / c.file).parent_path());
        std::ofstream(dir_ / c.file) << "text\n";
        DropAndWait(c.file);
        ASSERT_TRUE(fs::exists(dir_ / c.archive));
        EXPECT_EQ(LhaMembers(dir_ / c.archive), std::vector<std::string>{c.member});
    }
}

// The program's working directory may be removed while it runs; later drops still pack.
TEST_F(RealArchiveDropTest, LhaDropAfterTheWorkingDirectoryWasRemoved) {
    struct ReturnToStart {
        fs::path dir = fs::current_path();
        ~ReturnToStart() { fs::current_path(dir); }
    } returnToStart;
    fs::create_directory(dir_ / "cwd");
    fs::current_path(dir_ / "cwd");
    fs::remove(dir_ / "cwd");
    form_->RadioButton1->click();
    DropAndWait("a.txt");
    ASSERT_TRUE(fs::exists(dir_ / "a.lzh"));
    EXPECT_EQ(LhaMembers(dir_ / "a.lzh"), (std::vector<std::string>{"a.txt", "sub/a.txt"}));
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

// A dropped folder's name is looked for as a file in its parent's tree. When none is found,
// the box says so in one line; when one is, it is packed and nothing is said.
TEST_F(RealArchiveDropTest, FolderDropSaysInOneLineThatFoldersAreNotPacked) {
    fs::create_directories(dir_ / "photos");
    std::ofstream(dir_ / "photos" / "one.jpg") << "not a file of the folder's name\n";
    DropAndWaitForSummary("photos");
    EXPECT_EQ(errors_, "Folders are not packed: " + (dir_ / "photos").string() + "\n");
    EXPECT_FALSE(fs::exists(dir_ / "photos.cab"));

    errors_.clear();
    std::ofstream(dir_ / "sub" / "photos") << "a file that has the folder's name\n";
    DropAndWaitForSummary("photos");
    EXPECT_EQ(errors_, "");
    auto listing = RunShell("cabextract -l " + Quoted((dir_ / "photos.cab").string()));
    EXPECT_NE(listing.output.find("sub/photos"), std::string::npos) << listing.output;
}

// "mizuru --format zip FILE FILE" as the program applies it: two archives, as two dropped
// files would make.
TEST_F(RealArchiveDropTest, CommandLineFilesArePackedAsADropWould) {
    std::ofstream(dir_ / "b.txt") << "second file\n";
    TProgramArguments arguments = ParseProgramArguments({"--format", "zip", "a.txt", "b.txt"}, dir_.string());
    QSignalSpy packed(form_.get(), &TForm1::DropPacked);
    form_->ApplyArguments(arguments);
    WaitFor(packed, 1);
    EXPECT_EQ(errors_, "");
    EXPECT_TRUE(form_->RadioButton2->isChecked());
    EXPECT_EQ(RunShell("unzip -t " + Quoted((dir_ / "b.zip").string())).status, 0);
    ExpectPeerExtractsBothCopies("unzip -q " + Quoted((dir_ / "a.zip").string()));
}

}  // namespace
}  // namespace mizuru::app
