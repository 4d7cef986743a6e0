// Writing where the storage fills up: a small file system of its own (a tmpfs mounted for the run
// in a mount namespace, where this machine allows one) and the process's file size limit (writes
// past it fail with EFBIG). Every library answers with the one code of a failed write; packing
// keeps the old archive and leaves no partial one, extraction removes the partial file and says so.
#include <gtest/gtest.h>

#include "InterruptedWrites.h"

namespace interrupted {
namespace {

enum class Full {
    Device,         // a file system with no room left: ENOSPC
    FileSizeLimit,  // the file size limit reached: EFBIG
};

std::string labelOf(Full full) { return full == Full::Device ? "FullDevice" : "FileSizeLimit"; }
void PrintTo(Full full, std::ostream *out) { *out << labelOf(full); }

// How this machine lets a test mount a file system of its own: "unshare -m" as root, "unshare
// -rm" through a user namespace; empty when it lets none (a container without the rights).
const std::string &mountNamespaceCommand() {
    static const std::string command = [] {
        ScratchDir probe("mizuru-mount-probe");
        for (const std::string candidate : {"unshare -m", "unshare -rm"}) {
            const std::string mount = "mount -t tmpfs -o size=64k mizuru-probe " + ShellQuote(probe.path().string());
            if (RunShell(candidate + " sh -c " + ShellQuote(mount)).status == 0) return candidate;
        }
        return std::string();
    }();
    return command;
}

// Room that the storage has left for the run.
constexpr int kRoomKiB = 256;

// Runs mizuru-arc with `arguments` while `dir`/full can take only kRoomKiB more: it starts with
// a copy of `dir`/before, and what it holds afterwards is copied to `dir`/after.
ShellResult runWhereFull(Full full, const ScratchDir &dir, const std::vector<std::string> &arguments) {
    const std::string room = std::to_string(kRoomKiB);
    std::string script = "set -e; mkdir -p " + ShellQuote(dir / "full") + " " + ShellQuote(dir / "after") + "; ";
    if (full == Full::Device)
        script += "mount -t tmpfs -o size=" + room + "k mizuru-full " + ShellQuote(dir / "full") + "; ";
    script += "cp -a " + ShellQuote(dir / "before/.") + " " + ShellQuote(dir / "full/") + "; set +e; ";
    const std::string run = mizuruArcCommand(arguments) + " >" + ShellQuote(dir / "output") + " 2>&1";
    if (full == Full::Device)
        script += run + "; ";
    else  // bash counts the limit in KiB; the signal that would end the process is ignored
        script += "(trap '' XFSZ; ulimit -f " + room + "; " + run + "); ";
    script += "echo $? >" + ShellQuote(dir / "status") + "; cp -a " + ShellQuote(dir / "full/.") + " " +
              ShellQuote(dir / "after/");
    const std::string prefix = full == Full::Device ? mountNamespaceCommand() + " " : "";
    const ShellResult shell = RunShell(prefix + "bash -c " + ShellQuote(script));
    ShellResult result;
    const auto status = readFile(dir / "status");
    result.status = shell.status == 0 && !status.empty() ? std::stoi(std::string(status.begin(), status.end())) : -1;
    const auto output = readFile(dir / "output");
    result.output = std::string(output.begin(), output.end()) + shell.output;
    return result;
}

constexpr const char *kWriteFailed = "(0x8013)";

// A format and a way for the storage to fill up; a small file and a large one that does not
// shrink, in src; an empty directory before.
class WhereFull : public ::testing::TestWithParam<std::tuple<Writer, Full>> {
protected:
    void SetUp() override {
        if (full() == Full::Device && mountNamespaceCommand().empty())
            GTEST_SKIP() << "this machine lets no test mount a file system; the file size limit stands in for it";
        writeFile(dir / "src/small.txt", "small\n");
        writeFile(dir / "src/big.bin", randomBytes(1 << 20, 3));
        fs::create_directories(dir / "before");
    }
    const Writer &format() const { return std::get<0>(GetParam()); }
    Full full() const { return std::get<1>(GetParam()); }

    ScratchDir dir{"mizuru-full"};
};

std::string caseName(const ::testing::TestParamInfo<std::tuple<Writer, Full>> &info) {
    return std::string(std::get<0>(info.param).label) + labelOf(std::get<1>(info.param));
}

class PackingWhereFull : public WhereFull {};

TEST_P(PackingWhereFull, FailsWithTheWriteCodeKeepsTheOldArchiveAndLeavesNothing) {
    const std::string archive = format().archive;
    const std::string before = dir / ("before/" + archive);
    ASSERT_EQ(runMizuruArc({"pack", "-C", dir / "src", before, "small.txt"}).status, 0);

    const auto result = runWhereFull(full(), dir, {"pack", "-C", dir / "src", dir / ("full/" + archive), "big.bin"});
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find(kWriteFailed), std::string::npos) << result.output;
    EXPECT_EQ(namesIn(dir / "after"), std::set<std::string>{archive});
    EXPECT_EQ(readFile(dir / ("after/" + archive)), readFile(before));
}

INSTANTIATE_TEST_SUITE_P(EveryWriter, PackingWhereFull,
                         ::testing::Combine(::testing::ValuesIn(kWriters),
                                            ::testing::Values(Full::Device, Full::FileSizeLimit)),
                         caseName);

// Every reader, by an archive of big.bin and then small.txt: ours by mizuru-arc, ARJ by arj.
const Writer kReaders[] = {
    {"LZH", "x.lzh"}, {"ZIP", "x.zip"}, {"CAB", "x.cab"}, {"BGA", "x.gza"}, {"TGZ", "x.tgz"}, {"ARJ", "x.arj"},
};

class ExtractingWhereFull : public WhereFull {};

TEST_P(ExtractingWhereFull, StopsRemovesThePartialFileAndSaysSo) {
    const std::string archive = dir / format().archive;
    if (std::string(format().label) == "ARJ") {
        ASSERT_NO_FATAL_FAILURE(requireTools({"arj"}));
        ASSERT_EQ(RunShell("cd " + ShellQuote(dir / "src") + " && arj a " + ShellQuote(archive) + " big.bin small.txt")
                      .status,
                  0);
    } else {
        ASSERT_EQ(runMizuruArc({"pack", "-C", dir / "src", archive, "big.bin", "small.txt"}).status, 0);
    }

    const auto result = runWhereFull(full(), dir, {"extract", "-C", dir / "full/out", archive});
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find(kWriteFailed), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("big.bin"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("partial file was removed"), std::string::npos) << result.output;
    // Nothing of big.bin, and small.txt not tried after it: the storage is full.
    EXPECT_EQ(namesIn(dir / "after"), std::set<std::string>{"out"});
    EXPECT_EQ(namesIn(dir / "after/out"), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(EveryReader, ExtractingWhereFull,
                         ::testing::Combine(::testing::ValuesIn(kReaders),
                                            ::testing::Values(Full::Device, Full::FileSizeLimit)),
                         caseName);

}  // namespace
}  // namespace interrupted
