// The whole road of one dropped file through the component: the archive name chooses the
// back-end, the component lists the file, and the back-end's library receives the command.
#include "BackendTestSupport.h"
#include "archives/ArchiveFile.h"
#include "archives/ArchiverMessages.h"
#include "backends/ZIP32.h"

namespace mizuru::testing {
namespace {

// Packs a real file through TArchiveFile and checks which library is reached and with what
// command. PackDroppedFile sets the name, output size and options before PackFiles, because the
// extension selects the back-end and the options shape the command. One test runs this for four
// formats, the other for a ZIP set-up that cannot create archives.
class DropRoadTest : public BackendTest {
protected:
    DropRoadTest() { WriteFile(dir + "/memo.txt", "memo"); }

    // What the drop window does for dir/memo.txt with the archive extension `extension`.
    int32_t PackDroppedFile(TArchiveFile& archive, const std::string& extension) {
        archive.SetFileName(dir + "/memo" + extension);
        archive.SetOutputSize(8192);
        archive.Options().a = 1;
        // The .lzh command below has -p1 but no -r1, so the back-end does not receive the options
        // exactly as set here.
        archive.Options().r = 1;
        archive.Options().ResFileUsage = {ruOnPack};
        return archive.PackFiles(0, nullptr, dir + "/", {std::string("memo.txt")});
    }
};

TEST_F(DropRoadTest, EachFormatSendsItsLibraryTheCommandForTheDroppedFile) {
    struct Case {
        const char* extension;
        const char* library;
        const char* entry;
        std::string command;
    };
    const std::string tail = "  \"" + dir + "/memo%\" \"" + dir + "/\" \"memo.txt\" ";
    auto withTail = [&](const std::string& head, const std::string& extension) {
        std::string text = head + tail;
        // Only the first % is replaced, so neither the head nor the directory may contain one.
        text.replace(text.find('%'), 1, extension);
        return text;
    };
    const Case cases[] = {
        {".lzh", "libunlha32", "Unlha", withTail("u -+ -a1 -p1", ".lzh")},
        {".zip", "libzip32j", "Zip", withTail(" -S -D", ".zip")},
        {".cab", "libcab32", "Cab", withTail("-a", ".cab")},
        {".gza", "libbga32", "Bga", withTail("a -a -n -j", ".gza")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        session.clearLog();
        TArchiveFile archive;
        EXPECT_EQ(PackDroppedFile(archive, c.extension), 0);
        auto calls = session.calls();
        // Stops the test before calls[0] could be read from an empty log, and rules out extra
        // calls to another library.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].text("library"), c.library);
        EXPECT_EQ(calls[0].entry(), c.entry);
        EXPECT_EQ(calls[0].text("command"), c.command);
        EXPECT_EQ(calls[0].number("size"), 8192);
        EXPECT_EQ(archive.LastCommand(), c.command);
    }
}

TEST_F(DropRoadTest, WithUnzip32AloneTheZipBackEndIsMadeButPackingStopsBeforeTheLibrary) {
    auto zip = TArchiver::Create<TZip32>();
    // Releases a library already loaded, so that the next ZIP back-end searches the new directory.
    zip->FreeDLL();
    SearchLibrariesIn(LibrarySet("unzip32"));

    TArchiveFile archive;
    try {
        PackDroppedFile(archive, ".zip");
        // Unlike FAIL, this does not leave the test, so the FreeDLL at the end still runs.
        ADD_FAILURE() << "packed without a library that creates archives";
    } catch (const EArchiver& e) {
        EXPECT_STREQ(e.what(), "ZIP 形式書庫の作成には ZIP32J.DLL または LMZIP32.DLL が必要です。");
    }
    // The extension was resolved, so the error comes from packing and not from choosing the
    // format.
    EXPECT_EQ(archive.ArchiverType(), atZip);
    EXPECT_TRUE(session.calls().empty());
    zip->FreeDLL();
}

}  // namespace
}  // namespace mizuru::testing
