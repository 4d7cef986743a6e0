// The back-ends over the real archiver libraries: the command texts the back-ends build are
// read by the libraries they are built for, and the rules every library follows hold for LZH,
// ZIP and CAB alike.
#include <unistd.h>

#include <chrono>
#include <map>
#include <vector>

#include "BackendTestSupport.h"
#include "archives/ArchiveFile.h"

namespace mizuru::testing {
namespace {

namespace fs = std::filesystem;

struct Format {
    const char* extension;
    TArchiverType type;
};
const Format kFormats[] = {{".lzh", atLha}, {".zip", atZip}, {".cab", atCab}};

class RealLibraryTest : public ::testing::Test {
protected:
    RealLibraryTest() {
        std::string pattern = (fs::temp_directory_path() / "mz-real-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        SearchLibrariesIn(MIZURU_TEST_PLUGIN_DIR);
    }
    ~RealLibraryTest() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    void Write(const std::string& name, const std::string& content) {
        fs::create_directories(fs::path(dir + "/" + name).parent_path());
        WriteFile(dir + "/" + name, content);
    }

    // A component for dir/<stem><extension>, with the drop window's output buffer.
    static std::unique_ptr<TArchiveFile> ComponentFor(const std::string& archive) {
        auto file = std::make_unique<TArchiveFile>();
        file->SetFileName(archive);
        file->SetOutputSize(8192);
        return file;
    }

    // The member names as the back-end lists them.
    static std::vector<std::string> Members(TArchiver& backend, const std::string& archive) {
        std::vector<std::string> names;
        MZ_HARC handle = backend.OpenArchive(0, archive, 0);
        if (handle == 0) return names;
        MZ_INDIVIDUALINFO info{};
        for (int32_t r = backend.FindFirst(handle, &info, "*"); r == 0; r = backend.FindNext(handle, &info))
            names.push_back(info.szFileName);
        backend.CloseArchive(handle);
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string dir;
};

// Paths left out (x = 0: ZIP's and CAB's -j), memo.txt and sub/memo.txt would both be stored as
// memo.txt: no file may be lost without a word. LHA keeps paths when it packs.
TEST_F(RealLibraryTest, LeafNamesThatCollideWithoutPathsAreRefusedAndNothingIsWritten) {
    Write("memo.txt", "top");
    Write("sub/memo.txt", "below");
    for (const Format& format : kFormats) {
        SCOPED_TRACE(format.extension);
        const std::string archive = dir + "/memo" + format.extension;
        auto file = ComponentFor(archive);
        file->Options().r = 1;
        file->Options().x = 0;
        const int32_t result = file->PackFiles(0, nullptr, dir + "/", {std::string("memo.txt")});
        const std::string output = file->Output().c_str();
        if (format.type == atLha) {
            EXPECT_EQ(result, 0) << output;
            EXPECT_EQ(Members(*file->Archiver(), archive), (std::vector<std::string>{"memo.txt", "sub/memo.txt"}));
            continue;
        }
        EXPECT_EQ(result, MZ_ERROR_SAME_NAME) << output;
        EXPECT_NE(output.find("sub/memo.txt"), std::string::npos) << output;
        EXPECT_FALSE(fs::exists(archive));
    }
}

}  // namespace
}  // namespace mizuru::testing
