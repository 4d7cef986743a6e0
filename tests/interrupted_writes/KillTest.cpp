// Packing killed at random moments, twenty times for each writer: the archive that was there
// before stays byte for byte (or, when the kill came after the new archive took its place, the
// new one is whole), and what a killed run leaves behind is only the libraries' hidden temporary
// files, which the next run neither packs nor leaves lying.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "InterruptedWrites.h"

extern char **environ;

namespace interrupted {
namespace {

using Clock = std::chrono::steady_clock;

// Starts mizuru-arc with `arguments`, its output thrown away.
pid_t startMizuruArc(const std::vector<std::string> &arguments) {
    std::vector<std::string> words = {"env", "-u", "LD_LIBRARY_PATH", mizuruArcPath()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, "env", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

// Whether `dir` holds a temporary file of the run `pid` (its process id is in the name).
bool holdsTemporaryOf(const fs::path &dir, pid_t pid) {
    const std::string prefix = ".mizuru-" + std::to_string(pid) + "-";
    DIR *listing = ::opendir(dir.c_str());
    bool found = false;
    while (const dirent *entry = listing ? ::readdir(listing) : nullptr)
        if ((found = std::string_view(entry->d_name).starts_with(prefix))) break;
    if (listing) ::closedir(listing);
    return found;
}

// Waits until the run `pid` has made its temporary file in `dir` (true) or has ended (false;
// it is left to waitFor).
bool awaitTemporaryOf(const fs::path &dir, pid_t pid) {
    for (;;) {
        if (holdsTemporaryOf(dir, pid)) return true;
        siginfo_t info{};
        if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A file's bytes, read at once (the archives here are megabytes, read after every kill).
std::vector<uint8_t> contentsOf(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes(fs::file_size(path));
    in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

using Microseconds = std::chrono::microseconds;

// How long a whole run takes, and how much of it comes after its temporary file appears.
struct Timing {
    Microseconds whole;
    Microseconds writing;
};

class KilledPacking : public ::testing::TestWithParam<Writer> {};

TEST_P(KilledPacking, KeepsTheOldArchiveAndLeavesOnlyTemporariesTheNextRunClears) {
    ScratchDir dir("mizuru-kill");
    const std::string archive = dir / GetParam().archive;
    writeFile(dir / "small.txt", "a member that was there before\n");
    const std::set<std::string> ours = {GetParam().archive, "small.txt", "big.txt"};
    ASSERT_EQ(runMizuruArc({"pack", "-C", dir.path(), archive, "small.txt"}).status, 0);
    const auto old = contentsOf(archive);
    const std::vector<std::string> pack = {"pack", "-C", dir.path(), archive, "big.txt"};

    // A whole run, timed, so that the kills fall within one.
    const auto timeWholeRun = [&](std::size_t size) {
        writeFile(dir / "big.txt", textLike(size, 7));
        const auto start = Clock::now();
        const pid_t pid = startMizuruArc(pack);
        const bool seen = pid > 0 && awaitTemporaryOf(dir.path(), pid);
        const auto writes = Clock::now();
        const int status = pid > 0 ? waitFor(pid) : -1;
        const auto end = Clock::now();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        writeFile(archive, old);
        const auto whole = std::chrono::duration_cast<Microseconds>(end - start);
        return Timing{whole, seen ? std::chrono::duration_cast<Microseconds>(end - writes) : whole};
    };
    // Packing 4 MiB takes a few hundred ms; where it takes much longer (a sanitizer's build),
    // a smaller file keeps the test short.
    constexpr Microseconds kAim(400'000);
    const std::size_t size = 4 << 20;
    Timing timing = timeWholeRun(size);
    if (timing.whole > 2 * kAim)
        timing = timeWholeRun(std::max<std::size_t>(size * kAim.count() / timing.whole.count(), 64 << 10));
    ASSERT_FALSE(HasFailure());

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed) + ", a whole run " + std::to_string(timing.whole.count()) +
                 " us, writing " + std::to_string(timing.writing.count()) + " us");
    std::mt19937 random(seed);
    int leftBehind = 0;                  // kills after which the run's temporary file was there
    std::set<std::string> unrecognised;  // what was left that is not one of our temporaries
    for (int kill = 0; kill < 20; ++kill) {
        // Half the kills fall anywhere in a run, half while it writes (counted from when its
        // temporary file appears): in a sanitizer's build, starting and ending take most of a run.
        const bool whileWriting = kill % 2 == 1;
        const Microseconds span = whileWriting ? timing.writing : timing.whole;
        const Microseconds delay(random() % std::max<Microseconds::rep>(span.count(), 1));
        SCOPED_TRACE("kill " + std::to_string(kill) + " after " + std::to_string(delay.count()) + " us" +
                     (whileWriting ? " of writing" : ""));
        const pid_t pid = startMizuruArc(pack);
        ASSERT_GT(pid, 0);
        if (whileWriting) awaitTemporaryOf(dir.path(), pid);
        std::this_thread::sleep_for(delay);
        ::kill(pid, SIGKILL);
        waitFor(pid);

        if (contentsOf(archive) != old) {
            // Killed after the new archive took the old one's place: it must be whole.
            EXPECT_EQ(runMizuruArc({"check", "--mode", "2", archive}).output, "ok\n");
            writeFile(archive, old);
        }
        leftBehind += holdsTemporaryOf(dir.path(), pid);
        for (const std::string &name : namesIn(dir.path()))
            if (!ours.count(name) && (!isLibraryTemporary(name) || !fs::is_regular_file(dir.path() / name)))
                unrecognised.insert(name);
    }
    EXPECT_EQ(unrecognised, std::set<std::string>{});
    // None would mean that no kill came while an archive was being written: nothing was tested.
    EXPECT_GT(leftBehind, 0);

    // The next run packs every file of the directory, hidden ones too: the leftovers are neither
    // packed nor left.
    auto next = runMizuruArc({"pack", "-o", "a=1", "-C", dir.path(), archive});
    ASSERT_EQ(next.status, 0) << next.output;
    const auto listing = runMizuruArc({"list", archive});
    EXPECT_EQ(listing.output.find(".mizuru-"), std::string::npos) << listing.output;
    EXPECT_NE(listing.output.find("big.txt"), std::string::npos) << listing.output;
    EXPECT_EQ(namesIn(dir.path()), ours);
}

INSTANTIATE_TEST_SUITE_P(EveryWriter, KilledPacking, ::testing::ValuesIn(kWriters),
                         [](const auto &info) { return std::string(info.param.label); });

}  // namespace
}  // namespace interrupted
