// The back-ends over the real archiver libraries: the command texts the back-ends build are
// read by the libraries they are built for, and the rules every library follows hold for LZH,
// ZIP and CAB alike.
#include <unistd.h>

#include <chrono>
#include <map>
#include <vector>

#include "BackendTestSupport.h"
#include "archives/ArchiveFile.h"
#include "support/CraftedArchives.h"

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

// The component passes a name that begins with '@' as "./@name" (else it would read as a
// response file); every library finds member @name by it, for every operation it has.
TEST_F(RealLibraryTest, AMemberWhoseNameBeginsWithAnAtSignIsReachedByEveryOperation) {
    for (const Format& format : kFormats) {
        SCOPED_TRACE(format.extension);
        Write("@notes.txt", "first");
        const std::string archive = dir + "/at" + format.extension;
        auto file = ComponentFor(archive);
        ASSERT_EQ(file->PackFiles(0, nullptr, dir + "/", {std::string("@notes.txt")}), 0) << file->Output().c_str();
        TArchiver& backend = *file->Archiver();
        ASSERT_EQ(Members(backend, archive), std::vector<std::string>{"@notes.txt"});
        TArchiverOptions options;
        std::string output(8192, '\0');

        char buffer[64] = {};
        uint32_t written = 0;
        EXPECT_EQ(backend.ExtractMem(0, archive, options, "@notes.txt", buffer, sizeof buffer, &written), 0);
        EXPECT_EQ(std::string(buffer, written), "first");
        const std::string out = dir + "/out" + format.extension;
        EXPECT_EQ(backend.Extract(0, archive, options, out, {std::string("@notes.txt")}, false, output), 0)
            << output.c_str();
        EXPECT_EQ(ReadFile(out + "/@notes.txt"), "first");
        if (format.type == atCab) continue;  // CAB has neither Update nor Delete

        Write("@notes.txt", "second");
        fs::last_write_time(dir + "/@notes.txt", fs::last_write_time(dir + "/@notes.txt") + std::chrono::hours(1));
        EXPECT_EQ(backend.Update(0, archive, options, dir + "/", {std::string("@notes.txt")}, false, output), 0)
            << output.c_str();
        EXPECT_EQ(backend.ExtractMem(0, archive, options, "@notes.txt", buffer, sizeof buffer, &written), 0);
        EXPECT_EQ(std::string(buffer, written), "second");
        EXPECT_EQ(backend.Delete(0, archive, options, "", {std::string("@notes.txt")}, false, output), 0)
            << output.c_str();
        EXPECT_EQ(Members(backend, archive), std::vector<std::string>{});
    }
}

// Without a base directory, a first name that ends with '/' is never read as one: extracting
// "sub/" and "b.txt" works in the current directory, and deleting them deletes both.
TEST_F(RealLibraryTest, ANameEndingInASlashIsNeverTakenForTheBaseDirectory) {
    Write("src/b.txt", "b");
    Write("src/sub/c.txt", "c");
    fs::create_directories(dir + "/work");
    const fs::path previous = fs::current_path();
    for (const Format& format : kFormats) {
        SCOPED_TRACE(format.extension);
        const std::string archive = dir + "/slash" + format.extension;
        auto file = ComponentFor(archive);
        file->Options().a = 2;  // ZIP: with directory entries (sub/)
        ASSERT_EQ(file->PackFiles(0, nullptr, dir + "/src/", {std::string("b.txt"), std::string("sub/c.txt")}), 0)
            << file->Output().c_str();
        TArchiver& backend = *file->Archiver();
        TArchiverOptions options;
        std::string output(8192, '\0');

        fs::current_path(dir + "/work");
        const int32_t extracted =
            backend.Extract(0, archive, options, "", {std::string("sub/"), std::string("b.txt")}, false, output);
        fs::current_path(previous);
        EXPECT_EQ(extracted, 0) << output.c_str();
        EXPECT_EQ(ReadFile(dir + "/work/b.txt"), "b") << output.c_str();
        EXPECT_FALSE(fs::exists(dir + "/work/sub/b.txt")) << "sub/ was read as the base directory";
        fs::remove_all(dir + "/work/b.txt");
        if (format.type != atZip) continue;  // the one family here that stores directory entries

        ASSERT_EQ(Members(backend, archive), (std::vector<std::string>{"b.txt", "sub/", "sub/c.txt"}));
        EXPECT_EQ(backend.Delete(0, archive, options, "", {std::string("sub/"), std::string("b.txt")}, false, output),
                  0)
            << output.c_str();
        EXPECT_EQ(Members(backend, archive), std::vector<std::string>{"sub/c.txt"});
    }
}

// Packing a file that the archive already holds, unchanged, needs no change: a success for
// every library, with nothing rewritten.
TEST_F(RealLibraryTest, PackingAnUnchangedFileAgainSucceeds) {
    Write("a.txt", "same");
    for (const Format& format : kFormats) {
        SCOPED_TRACE(format.extension);
        const std::string archive = dir + "/a" + format.extension;
        for (int round = 0; round < 2; ++round) {
            auto file = ComponentFor(archive);
            file->Options().a = 1;
            file->Options().r = 1;
            EXPECT_EQ(file->PackFiles(0, nullptr, dir + "/", {std::string("a.txt")}), 0)
                << "round " << round << ": " << file->Output().c_str();
            EXPECT_EQ(Members(*file->Archiver(), archive), std::vector<std::string>{"a.txt"});
        }
        if (format.type == atCab) continue;  // CAB has no Update
        // Updating (LHA f, ZIP -f) from a file that is not newer: the same.
        auto file = ComponentFor(archive);
        TArchiverOptions options;
        std::string output(8192, '\0');
        EXPECT_EQ(file->Archiver()->Update(0, archive, options, dir + "/", {std::string("a.txt")}, false, output), 0)
            << output.c_str();
    }
}

// An existing file is replaced only when the command's overwrite switch says so (c = 1: ZIP's
// and CAB's -o, LHA's -c1), or for LHA by a newer member; a file kept is reported; two members
// that land on one path (x = 0) never overwrite each other.
TEST_F(RealLibraryTest, ExtractionReplacesFilesOnlyWhenToldAndNeverLetsTwoMembersShareAPath) {
    Write("src/m.txt", "top member");
    Write("src/sub/m.txt", "sub member");
    const auto memberTime = fs::last_write_time(dir + "/src/m.txt");
    fs::last_write_time(dir + "/src/sub/m.txt", memberTime);
    struct Case {
        const char* what;
        const char* onDisk;  // "" for none
        int hoursNewer;      // the file on disk against the member
        int8_t c, x;
        int32_t lha, zip, cab;  // result codes
        const char* lhaText;    // what m.txt holds afterwards with LHA; ZIP and CAB: zipCabText
        const char* zipCabText;
    } cases[] = {
        {"older file, no switch", "mine", -2, -1, -1, 0, MZ_ERROR_ALREADY_EXIST, MZ_ERROR_ALREADY_EXIST, "top member",
         "mine"},
        {"newer file, no switch", "mine", 2, -1, -1, MZ_ERROR_MORE_FRESH, MZ_ERROR_ALREADY_EXIST,
         MZ_ERROR_ALREADY_EXIST, "mine", "mine"},
        {"newer file, overwrite", "mine", 2, 1, -1, 0, 0, 0, "top member", "top member"},
        {"no paths, two members", "", 0, 1, 0, MZ_ERROR_SAME_NAME, MZ_ERROR_SAME_NAME, MZ_ERROR_SAME_NAME, "top member",
         "top member"},
    };
    for (const Format& format : kFormats) {
        const std::string archive = dir + "/m" + format.extension;
        auto file = ComponentFor(archive);
        ASSERT_EQ(file->PackFiles(0, nullptr, dir + "/src/", {std::string("m.txt"), std::string("sub/m.txt")}), 0)
            << file->Output().c_str();
        TArchiver& backend = *file->Archiver();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(format.extension) + ": " + c.what);
            const std::string out = dir + "/out-" + (format.extension + 1) + "-" + std::to_string(&c - cases);
            if (*c.onDisk) {
                fs::create_directories(out);
                WriteFile(out + "/m.txt", c.onDisk);
                fs::last_write_time(out + "/m.txt", memberTime + std::chrono::hours(c.hoursNewer));
            }
            TArchiverOptions options;
            options.c = c.c;
            options.x = c.x;
            std::string output(8192, '\0');
            const int32_t expected = format.type == atLha ? c.lha : format.type == atZip ? c.zip : c.cab;
            EXPECT_EQ(backend.Extract(0, archive, options, out, {}, false, output), expected) << output.c_str();
            EXPECT_EQ(ReadFile(out + "/m.txt"), format.type == atLha ? c.lhaText : c.zipCabText);
            if (expected != 0) {
                EXPECT_NE(std::string(output.c_str()).find("m.txt"), std::string::npos) << output.c_str();
            }
        }
    }
}

// An error that the progress handler raises while a library works reaches the caller of
// PackFiles after the library has stopped and cleaned up (no archive is left half made), and
// the relay is torn down: not a "cancelled" result with the error lost. (ZIP packs through
// ZIP32J, which is given no owner window and reports no progress: only its unpacking library is.)
TEST_F(RealLibraryTest, AnErrorRaisedByTheProgressHandlerReachesTheCaller) {
    Write("p.txt", "progress");
    for (const Format& format : {kFormats[0], kFormats[2]}) {
        SCOPED_TRACE(format.extension);
        const std::string archive = dir + "/p" + format.extension;
        auto file = ComponentFor(archive);
        file->Options().PackFilter = pfArchiver;  // the first message comes from the library
        int calls = 0;
        file->OnProgress = [&calls](TArchiveFile*, int32_t, MZ_EXTRACTINGINFOEX*, bool&) {
            ++calls;
            throw std::runtime_error("the handler gave up");
        };
        try {
            const int32_t result = file->PackFiles(0, nullptr, dir + "/", {std::string("p.txt")});
            ADD_FAILURE() << "PackFiles returned " << result;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "the handler gave up");
        }
        EXPECT_EQ(calls, 1) << "the library stopped at the first answer";
        EXPECT_FALSE(fs::exists(archive));
        EXPECT_FALSE(file->Archiver()->HasOwnerWindow()) << "the relay is torn down";
    }
}

// An archive named like a switch: the TAR back-end sends its name unchanged after -f, and the
// library takes whatever follows -f for the archive.
TEST_F(RealLibraryTest, TarReadsAnArchiveWhoseNameBeginsWithADash) {
    Write("src/b.txt", "b");
    fs::create_directories(dir + "/out");
    auto file = ComponentFor(dir + "/x.tar");
    TArchiver& backend = *file->Archiver();
    TArchiverOptions options;
    std::string output(8192, '\0');
    const fs::path previous = fs::current_path();
    fs::current_path(dir);
    const int32_t packed = backend.Pack(0, "-t.tar", options, dir + "/src", {std::string("b.txt")}, false, output);
    const int32_t extracted = backend.Extract(0, "-t.tar", options, dir + "/out", {}, false, output);
    fs::current_path(previous);
    EXPECT_EQ(packed, 0) << output.c_str();
    EXPECT_EQ(extracted, 0) << output.c_str();
    EXPECT_EQ(ReadFile(dir + "/out/b.txt"), "b");
}

// Delete of a directory member named first: the BGA back-end sends no "./" before it, and the
// library reads every name after the archive of "d" as a member.
TEST_F(RealLibraryTest, BgaDeletesADirectoryMemberNamedFirst) {
    const std::string archive = dir + "/d.gza";
    WriteFile(archive, test_support::crafted::bgaArchive({{"sub\\", ""}, {"sub\\c.txt", "c"}, {"b.txt", "b"}}));
    auto file = ComponentFor(archive);
    TArchiver& backend = *file->Archiver();
    ASSERT_EQ(Members(backend, archive), (std::vector<std::string>{"b.txt", "sub/", "sub/c.txt"}));
    TArchiverOptions options;
    std::string output(8192, '\0');
    EXPECT_EQ(backend.Delete(0, archive, options, "", {std::string("sub/"), std::string("b.txt")}, false, output), 0)
        << output.c_str();
    EXPECT_EQ(Members(backend, archive), std::vector<std::string>{"sub/c.txt"}) << output.c_str();
}

}  // namespace
}  // namespace mizuru::testing
