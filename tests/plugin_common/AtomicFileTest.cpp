/*
 * Checks that an archive is replaced as a whole or not at all. An AtomicFile collects the new
 * bytes in a temporary file, and commit puts that file in the archive's place; if the object ends
 * without a commit, the temporary goes and the old archive stays. The tests compare contents,
 * permission bits and the number of directory entries, where one entry too many means a temporary
 * was left behind.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "TempDir.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/AtomicFile.h"
#include "plugins/common/FileSystem.h"
#include "plugins/common/TemporaryFile.h"

using namespace mizuru::plugin;

namespace {
// Counts the direct entries of the directory, hidden ones too, so a leftover temporary shows
// whatever its name is.
size_t entries(const std::filesystem::path &dir) {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}
}  // namespace

TEST(AtomicFile, CommitReplacesAndKeepsTheOldMode) {
    TempDir dir;
    const auto archive = dir.write("a.lzh", "old");
    // 0640 differs from the 0600 usual for temporary files and from the 0644 of a umask of 022, so
    // the check after the commit can pass only if the old mode was carried over.
    std::filesystem::permissions(archive, std::filesystem::perms(0640));
    {
        AtomicFile out(archive.string());
        // The temporary lies beside the archive, and so on the same file system, where a rename
        // can replace the archive in one step.
        EXPECT_EQ(std::filesystem::path(out.tempPath()).parent_path(), dir.path());
        // Its name must also be one that isTemporaryName recognises.
        EXPECT_TRUE(isTemporaryName(std::filesystem::path(out.tempPath()).filename().string())) << out.tempPath();
        out.write("new archive", 11);
        EXPECT_EQ(readFile(archive), "old");  // untouched until commit
        out.commit();
    }
    EXPECT_EQ(readFile(archive), "new archive");
    struct stat info {};
    ASSERT_EQ(::stat(archive.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicFile, FailureLeavesTheOldArchiveWholeAndNoTemporary) {
    TempDir dir;
    const auto archive = dir.write("a.zip", "old contents");
    try {
        AtomicFile out(archive.string());
        out.write("half", 4);
        // The exception leaves the block before any commit, so the destructor of out alone has to
        // clean up.
        throw ArchiverError(MZ_ERROR_USER_CANCEL, "cancelled");
    } catch (const ArchiverError &) {}
    EXPECT_EQ(readFile(archive), "old contents");
    EXPECT_EQ(entries(dir.path()), 1u);

    // A writer that removed the temporary file makes commit fail without harm.
    {
        AtomicFile out(archive.string());
        // Gives up the open descriptor first, as for a writer that works on the file by its path.
        out.closeDescriptor();
        std::filesystem::remove(out.tempPath());
        // With its temporary gone, commit has nothing to put in place. It must throw before it
        // touches the old archive.
        EXPECT_THROW(out.commit(), ArchiverError);
    }
    EXPECT_EQ(readFile(archive), "old contents");
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicFile, NewArchiveAndSymlinkedArchive) {
    TempDir dir;
    {
        AtomicFile out((dir.path() / "new.cab").string());
        out.write("x", 1);
        out.commit(false);
    }
    EXPECT_EQ(readFile(dir.path() / "new.cab"), "x");

    dir.write("real/target.cab", "old");
    // The link's target is relative and counts from the directory of the link, not from the
    // current directory of the process.
    std::filesystem::create_symlink("real/target.cab", dir.path() / "link.cab");
    {
        AtomicFile out((dir.path() / "link.cab").string());
        out.write("y", 1);
        out.commit();
    }
    // The link itself must survive and the file behind it must change. Replacing the path as given
    // would turn the link into a plain file and leave the target old.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "link.cab"));
    EXPECT_EQ(readFile(dir.path() / "real/target.cab"), "y");
}

TEST(AtomicFile, NewArchiveTakesTheModeTheCreationMaskAllows) {
    TempDir dir;
    // The umask belongs to the whole process and can be read only by setting it, so the old value
    // is kept here and put back at the end.
    const mode_t saved = ::umask(022);
    for (const mode_t mask : {mode_t(0), mode_t(002), mode_t(022), mode_t(027), mode_t(077)}) {
        ::umask(mask);
        EXPECT_EQ(currentUmask(), mask);
        const auto archive = dir.path() / ("mask" + std::to_string(mask) + ".zip");
        {
            AtomicFile out(archive.string());
            out.write("x", 1);
            out.commit(false);
        }
        struct stat info {};
        ASSERT_EQ(::stat(archive.c_str(), &info), 0);
        // A new archive gets the mode of an ordinary new file: with mask 027 that is 0666 without
        // 0027, which gives 0640.
        EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask) << std::oct << mask;
        // This call both checks and resets: it returns the mask in force, which currentUmask and
        // AtomicFile must have left as it was.
        EXPECT_EQ(::umask(022), mask) << "reading the mask changed it";
    }
    ::umask(saved);
}

TEST(AtomicFile, ArchiveWithTheLongestNameASystemAllows) {
    // The temporary file's name does not grow with the archive's.
    TempDir dir;
    // 251 letters and ".lzh" make 255 bytes, the usual limit of a Linux file name. A temporary
    // named after the archive with anything added could not be created.
    const auto archive = dir.path() / (std::string(251, 'a') + ".lzh");
    {
        AtomicFile out(archive.string());
        out.write("long", 4);
        out.commit(false);
    }
    EXPECT_EQ(readFile(archive), "long");
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicFile, WorkDirectoryOnTheSameFileSystem) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "work/");
    {
        AtomicFile out((dir.path() / "a.lzh").string(), (dir.path() / "work/").string());
        // With a work directory given, the temporary is made there and not beside the archive.
        // After the commit that directory must be empty again.
        EXPECT_EQ(std::filesystem::path(out.tempPath()).parent_path(), dir.path() / "work");
        out.write("z", 1);
        out.commit();
    }
    EXPECT_EQ(readFile(dir.path() / "a.lzh"), "z");
    EXPECT_EQ(entries(dir.path() / "work"), 0u);
}

TEST(AtomicFile, MissingDirectoriesAreTemporaryFileErrors) {
    TempDir dir;
    // The first pair has no directory for the archive, the second has one but names a missing work
    // directory. Both fail in the constructor, before any data is written, and give the same code.
    for (const auto &[archive, work] : {std::pair<std::string, std::string>{"/nonexistent/mizuru/a.lzh", ""},
                                        {dir.str() + "/a.lzh", dir.str() + "/no-such-work"}}) {
        try {
            AtomicFile out(archive, work);
            FAIL() << "no error for " << archive << " " << work;
        } catch (const ArchiverError &error) {
            EXPECT_EQ(error.code(), MZ_ERROR_TMP_OPEN);
        }
    }
}
