// What every writing family makes, read by the independent readers of its format: contents that
// reach the compressors' rarer paths, each alone and all in one archive, packed through
// mizuru-arc and our archiver libraries, then tested by each peer's own tester and extracted by
// the peers and compared byte for byte. BGA is left out: no independent reader of it is
// installed (its own tests read it back).
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/MizuruArc.h"
#include "support/PeerTestSupport.h"

namespace mizuru::test_support {
namespace {

namespace fs = std::filesystem;

struct Content {
    const char *name;  // the file's name, and the case's
    std::function<std::vector<uint8_t>()> make;
};

std::vector<uint8_t> bytesOf(const std::string &text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// seq 1 60000: digits and newlines, which libdeflate packs in blocks of literals alone.
std::vector<uint8_t> digits() {
    std::string text;
    for (int i = 1; i <= 60000; ++i) text += std::to_string(i) + "\n";
    return bytesOf(text);
}

std::vector<uint8_t> everyByteValue() {
    std::vector<uint8_t> bytes;
    for (int round = 0; round < 3; ++round) {
        for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

std::vector<uint8_t> jsonRecords() {
    std::string text = "[\n";
    for (int i = 0; i < 2500; ++i) {
        text += "  {\"id\": " + std::to_string(i * 7919 % 100003) + ", \"name\": \"member-" + std::to_string(i) +
                "\", \"size\": " + std::to_string(i * 131 % 65536) + ", \"ok\": " + (i % 3 ? "true" : "false") + "},\n";
    }
    return bytesOf(text + "  {}\n]\n");
}

const std::vector<Content> &contents() {
    static const std::vector<Content> all = {
        {"digits.txt", digits},
        {"zeros.bin", [] { return std::vector<uint8_t>(300 * 1024, 0); }},
        {"random.bin", [] { return randomBytes(160 * 1024, 28); }},
        {"one-byte.txt", [] { return bytesOf("x"); }},
        {"empty.txt", [] { return std::vector<uint8_t>(); }},
        {"every-byte.bin", everyByteValue},
        {"program", [] { return readFile("/bin/true"); }},
        {"text.txt", [] { return textLike(200 * 1024, 5); }},
        {"records.json", jsonRecords},
    };
    return all;
}

// A peer's check: a command run in the work directory, given the archive's name, and a
// directory the peer extracts into (empty when it only tests).
struct PeerCheck {
    std::string command;      // {a} is the archive, {d} the directory to extract into
    std::string extractedTo;  // the directory the files land in
};

struct Family {
    const char *name;
    const char *archive;  // its name: the extension says the type
    std::vector<PeerCheck> checks;
};

const std::vector<Family> &families() {
    static const std::vector<Family> all = {
        {"LZH",
         "packed.lzh",
         {{"lhasa t {a}", ""},
          {"7z t {a}", ""},
          {"mkdir {d} && cd {d} && lhasa xf ../{a}", "by-lhasa"},
          {"7z x -o{d} {a}", "by-7z"}}},
        {"ZIP",
         "packed.zip",
         {{"unzip -t {a}", ""},
          {"7z t {a}", ""},
          {"bsdtar -tf {a}", ""},
          {"python3 -c 'import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' {a}", ""},
          {"unzip -q {a} -d {d}", "by-unzip"},
          {"7z x -o{d} {a}", "by-7z"},
          {"mkdir {d} && bsdtar -xf {a} -C {d}", "by-bsdtar"},
          {"python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' {a} {d}",
           "by-python"}}},
        {"CAB",
         "packed.cab",
         {{"cabextract -t {a}", ""},
          {"7z t {a}", ""},
          {"cabextract -q -d {d} {a}", "by-cabextract"},
          {"7z x -o{d} {a}", "by-7z"}}},
        {"TAR", "packed.tar", {{"tar -tf {a}", ""}, {"mkdir {d} && tar -xf {a} -C {d}", "by-tar"}}},
        {"TGZ", "packed.tgz", {{"gzip -t {a}", ""}, {"mkdir {d} && tar -xzf {a} -C {d}", "by-tar"}, {"7z t {a}", ""}}},
        {"TAR_BZ2",
         "packed.tar.bz2",
         {{"bzip2 -t {a}", ""}, {"mkdir {d} && tar -xjf {a} -C {d}", "by-tar"}, {"7z t {a}", ""}}},
    };
    return all;
}

std::string expand(std::string command, const std::string &archive, const std::string &directory) {
    for (auto [key, value] : {std::pair<std::string, std::string>{"{a}", archive}, {"{d}", directory}}) {
        for (std::size_t at; (at = command.find(key)) != std::string::npos;) command.replace(at, key.size(), value);
    }
    return command;
}

// The index of a content, or contents().size() for all of them in one archive.
using Case = std::tuple<std::size_t, std::size_t>;

class WritersReadByPeers : public ::testing::TestWithParam<Case> {};

TEST_P(WritersReadByPeers, PeersTestAndExtractTheSameBytes) {
    ASSERT_NO_FATAL_FAILURE(
        requireTools({"lhasa", "7z", "unzip", "bsdtar", "python3", "cabextract", "tar", "gzip", "bzip2"}));
    const Family &family = families()[std::get<0>(GetParam())];
    const std::size_t which = std::get<1>(GetParam());
    ScratchDir dir("mizuru-interop");
    std::vector<std::string> names;
    for (std::size_t i = 0; i < contents().size(); ++i) {
        if (which != i && which != contents().size()) continue;
        writeFile(dir / ("src/" + std::string(contents()[i].name)), contents()[i].make());
        names.push_back(contents()[i].name);
    }
    std::vector<std::string> pack = {"pack", "-C", dir / "src", dir / family.archive};
    pack.insert(pack.end(), names.begin(), names.end());
    const ShellResult packed = runMizuruArc(pack);
    ASSERT_EQ(packed.status, 0) << packed.output;

    for (const PeerCheck &check : family.checks) {
        const std::string command = expand(check.command, family.archive, check.extractedTo);
        const ShellResult result = run("cd " + quote(dir.path().string()) + " && " + command);
        EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
        if (check.extractedTo.empty()) continue;
        for (const std::string &name : names) {
            const fs::path extracted = dir.path() / check.extractedTo / name;
            EXPECT_TRUE(fs::is_regular_file(extracted)) << command << ": " << name << " not extracted";
            EXPECT_TRUE(readFile(extracted.string()) == readFile(dir / ("src/" + name)))
                << command << ": " << name << " differs";
        }
    }
}

std::string caseName(const ::testing::TestParamInfo<Case> &info) {
    const std::size_t which = std::get<1>(info.param);
    std::string content = which == contents().size() ? "all" : contents()[which].name;
    for (char &c : content) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return std::string(families()[std::get<0>(info.param)].name) + "_" + content;
}

INSTANTIATE_TEST_SUITE_P(FamiliesTimesContents, WritersReadByPeers,
                         ::testing::Combine(::testing::Range<std::size_t>(0, families().size()),
                                            ::testing::Range<std::size_t>(0, contents().size() + 1)),
                         caseName);

}  // namespace
}  // namespace mizuru::test_support
