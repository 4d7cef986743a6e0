/*
 * Checks temporary files on a real directory: how their names are formed and recognised, how long
 * name and lock last, and which leftovers a cleanup may delete. The tests compare the full set of
 * names in a fresh directory before and after an object's lifetime or a cleanup call, so a stray
 * file fails them as much as a missing one. Process ids and flock locks are real, taken from a
 * forked child and from separately opened descriptors.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "TempDir.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/TemporaryFile.h"
#include "plugins/common/UniqueFd.h"

using namespace mizuru::plugin;

namespace {

// Returns a set because directory iteration has no fixed order; two listings can then be compared
// directly.
std::set<std::string> namesIn(const std::filesystem::path &dir) {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// The id of a process that has ended.
pid_t endedProcess() {
    const pid_t pid = ::fork();
    // _exit skips the exit handlers and stream flushing that the child inherited from the test
    // program.
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    // waitpid has reaped the child by now; until then its id would still belong to a zombie and
    // count as existing.
    return pid;
}

UniqueFd openDirectory(const std::filesystem::path &dir) {
    return UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

TEST(TemporaryFile, NamesOfThePattern) {
    for (const char *name : {".mizuru-1-abcdefghij.tmp", ".mizuru-4194303-0123456789.tmp", ".mizuru-77-a1b2c3d4e5.tmp"})
        EXPECT_TRUE(isTemporaryName(name)) << name;
    // Near misses, such as a missing dot or suffix, process id 0, a leading zero, an empty or
    // ten-digit id, a tag of 9 or 11 characters instead of 10, and capitals in the tag.
    for (const char *name : {"mizuru-1-abcdefghij.tmp", ".mizuru-1-abcdefghij", ".mizuru-0-abcdefghij.tmp",
                             ".mizuru-01-abcdefghij.tmp", ".mizuru--abcdefghij.tmp", ".mizuru-1-abcdefghi.tmp",
                             ".mizuru-1-abcdefghijk.tmp", ".mizuru-1-ABCDEFGHIJ.tmp", ".mizuru-1x-abcdefghij.tmp",
                             ".mizuru-1234567890-abcdefghij.tmp", ".a.lzh.tmp-abcdefghij", ".mizuru-part-abcdefghij"})
        EXPECT_FALSE(isTemporaryName(name)) << name;
}

TEST(TemporaryFile, HiddenLockedAndRemovedUnlessRenamed) {
    TempDir dir;
    const UniqueFd dirFd = openDirectory(dir.path());
    std::string name;
    {
        TemporaryFile file(dirFd.get(), dir.str(), MZ_ERROR_TMP_OPEN);
        name = file.name();
        EXPECT_TRUE(isTemporaryName(name)) << name;
        // rfind with position 0 can match at the start alone, so this is a prefix test.
        EXPECT_EQ(name.rfind(".mizuru-" + std::to_string(::getpid()) + "-", 0), 0u) << name;
        EXPECT_EQ(file.path(), dir.str() + "/" + name);
        // Its lock is held, also once the descriptor is closed.
        ASSERT_EQ(file.closeDescriptor(), 0);
        // flock locks belong to an open file description, so a second open conflicts even within
        // the same process; LOCK_NB makes the attempt fail instead of waiting forever.
        const UniqueFd other(::open(file.path().c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_NE(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
    }
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{});

    {
        TemporaryFile file(dir.str(), MZ_ERROR_TMP_OPEN);
        ASSERT_EQ(::write(file.fd(), "kept", 4), 4);
        // The target is absolute, so AT_FDCWD plays no part in resolving it. After the rename the
        // destructor must leave the file alone.
        ASSERT_EQ(file.renameTo(AT_FDCWD, dir.str() + "/kept.txt"), 0);
    }
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"kept.txt"});
    EXPECT_EQ(readFile(dir.path() / "kept.txt"), "kept");

    try {
        TemporaryFile file(dir.str() + "/missing", MZ_ERROR_FILE_OPEN);
        FAIL() << "made in a missing directory";
    } catch (const ArchiverError &error) {
        // The code handed to the constructor comes back in the exception, next to the errno of the
        // failed open.
        EXPECT_EQ(error.code(), MZ_ERROR_FILE_OPEN);
        EXPECT_EQ(error.systemError(), ENOENT);
    }
}

TEST(TemporaryFile, OnlyStaleTemporariesOfOursAreRemoved) {
    TempDir dir;
    const std::string ended = std::to_string(endedProcess());
    const std::string stale = ".mizuru-" + ended + "-stale00000.tmp";
    dir.write(stale, "left by a killed run");
    // Kept: a running process's file (this one's, and another's), one whose lock is held (its
    // writer runs where this process cannot see its id), names off the pattern, a directory, a
    // link and a file with a second link.
    const std::string ours = ".mizuru-" + std::to_string(::getpid()) + "-running000.tmp";
    const std::string parent = ".mizuru-" + std::to_string(::getppid()) + "-running001.tmp";
    const std::string locked = ".mizuru-" + ended + "-locked0000.tmp";
    // Serves both as the list of files to create and as the expected listing after the cleanup;
    // the stale name is left out, so it has to be gone.
    const std::set<std::string> kept = {ours,
                                        parent,
                                        locked,
                                        ".mizuru-" + ended + "-short.tmp",
                                        "mizuru-" + ended + "-visible000.tmp",
                                        ".mizuru-" + ended + "-directory0.tmp",
                                        ".mizuru-" + ended + "-symlink000.tmp",
                                        ".mizuru-" + ended + "-hardlink00.tmp",
                                        "hardlink"};
    for (const std::string &name : kept) dir.write(name);
    // The loop made a regular file under each name; three of them are now replaced by a directory,
    // a symbolic link and a hard link. Each old file goes first, because creating a link fails
    // when the name exists.
    std::filesystem::remove(dir.path() / (".mizuru-" + ended + "-directory0.tmp"));
    std::filesystem::create_directory(dir.path() / (".mizuru-" + ended + "-directory0.tmp"));
    std::filesystem::remove(dir.path() / (".mizuru-" + ended + "-symlink000.tmp"));
    std::filesystem::create_symlink("hardlink", dir.path() / (".mizuru-" + ended + "-symlink000.tmp"));
    std::filesystem::remove(dir.path() / "hardlink");
    std::filesystem::create_hard_link(dir.path() / (".mizuru-" + ended + "-hardlink00.tmp"), dir.path() / "hardlink");
    // Must stay open until the cleanup has run: closing the descriptor would release the lock, and
    // the file would then look stale.
    const UniqueFd lock(::open((dir.path() / locked).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);

    const UniqueFd dirFd = openDirectory(dir.path());
    removeStaleTemporaries(dirFd.get());
    EXPECT_EQ(namesIn(dir.path()), kept);
}

TEST(TemporaryFile, AnonymousFileLeavesNoName) {
    TempDir dir;
    const UniqueFd dirFd = openDirectory(dir.path());
    const UniqueFd scratch(openAnonymousFile(dirFd.get()));
    ASSERT_TRUE(scratch);
    EXPECT_EQ(::pwrite(scratch.get(), "scratch", 7, 0), 7);
    // One byte more than is read, so the zero fill terminates the text for the string comparison.
    char back[8] = {};
    EXPECT_EQ(::pread(scratch.get(), back, 7, 0), 7);
    EXPECT_STREQ(back, "scratch");
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{});
}
