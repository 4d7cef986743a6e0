// Packing killed at random moments, twenty times for each writer: the archive that was there
// before stays byte for byte (or, when the kill came after the new archive took its place, the
// new one is whole), and what a killed run leaves behind is only the libraries' hidden temporary
// files, which the next run neither packs nor leaves lying.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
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
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

class KilledPacking : public ::testing::TestWithParam<Writer> {};

TEST_P(KilledPacking, KeepsTheOldArchiveAndLeavesOnlyTemporariesTheNextRunClears) {
    ScratchDir dir("mizuru-kill");
    const std::string archive = dir / GetParam().archive;
    writeFile(dir / "small.txt", "a member that was there before\n");
    writeFile(dir / "big.txt", textLike(4 << 20, 7));  // packing it takes a few hundred ms
    const std::set<std::string> ours = {GetParam().archive, "small.txt", "big.txt"};
    ASSERT_EQ(runMizuruArc({"pack", "-C", dir.path(), archive, "small.txt"}).status, 0);
    const auto old = readFile(archive);

    // A whole run, timed, so that the kills fall within one.
    const auto start = Clock::now();
    auto whole = runMizuruArc({"pack", "-C", dir.path(), archive, "big.txt"});
    const auto duration = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    ASSERT_EQ(whole.status, 0) << whole.output;
    writeFile(archive, old);

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed) + ", a whole run " + std::to_string(duration.count()) + " us");
    std::mt19937 random(seed);
    int leftBehind = 0;                   // kills that came while a temporary file was there
    std::set<std::string> unrecognised;  // what was left that is not one of our temporaries
    for (int kill = 0; kill < 20; ++kill) {
        const auto delay = std::chrono::microseconds(random() % duration.count());
        SCOPED_TRACE("kill " + std::to_string(kill) + " after " + std::to_string(delay.count()) + " us");
        const pid_t pid = startMizuruArc({"pack", "-C", dir.path(), archive, "big.txt"});
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(delay);
        ::kill(pid, SIGKILL);
        waitFor(pid);

        if (readFile(archive) != old) {
            // Killed after the new archive took the old one's place: it must be whole.
            EXPECT_EQ(runMizuruArc({"check", "--mode", "2", archive}).output, "ok\n");
            EXPECT_NE(runMizuruArc({"list", archive}).output.find("big.txt"), std::string::npos);
            writeFile(archive, old);
        }
        bool temporary = false;
        for (const std::string &name : namesIn(dir.path())) {
            if (ours.count(name)) continue;
            if (!isLibraryTemporary(name) || !fs::is_regular_file(dir.path() / name)) unrecognised.insert(name);
            temporary = true;
        }
        leftBehind += temporary;
    }
    EXPECT_EQ(unrecognised, std::set<std::string>{});
    // Most kills fall while the new archive is written; none would mean the test tested nothing.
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
