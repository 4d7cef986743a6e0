// The hostile-archive tables of every format: where they extract (a destination inside a
// scratch directory that also holds what an escape would hit: a sibling directory with a file,
// and the scratch directory itself, where "../x" or an absolute name pointing into it would
// land, so that one comparison of everything outside the destination shows any escape), and
// the checks every row of a table gets.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/FileTree.h"
#include "support/LibraryTemporaries.h"
#include "support/ShellTools.h"

namespace mizuru::test_support {

class HostileSandbox {
public:
    HostileSandbox() : scratch_("mizuru-hostile") {
        std::filesystem::create_directories(scratch_.path() / "dest");
        std::filesystem::create_directories(scratch_.path() / "outside");
        std::ofstream(scratch_.path() / "outside/victim.txt") << "must stay as it is\n";
        before_ = outsideTree();
    }

    const std::filesystem::path &root() const { return scratch_.path(); }
    std::string destination() const { return (scratch_.path() / "dest").string(); }
    // The destination as a command text's base directory.
    std::string baseDirectory() const { return destination() + "/"; }

    // Every entry of the scratch directory that is not in the destination.
    std::map<std::string, std::string> outsideTree() const {
        std::map<std::string, std::string> tree = describeTree(scratch_.path());
        for (auto it = tree.begin(); it != tree.end();)
            it = it->first == "dest" || it->first.starts_with("dest/") ? tree.erase(it) : std::next(it);
        return tree;
    }
    // Whether everything outside the destination is as it was when the sandbox was made, or
    // when the last archive was written.
    bool outsideUnchanged() const { return outsideTree() == before_; }

    // Writes an archive beside the destination; returns its path.
    std::string writeArchive(const std::string &name, const std::string &bytes) {
        const std::filesystem::path file = scratch_.path() / "archives" / name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
        before_ = outsideTree();
        return file.string();
    }

    // The destination's entries, relative path -> description (FileTree.h).
    std::map<std::string, std::string> destinationTree() const { return describeTree(destination()); }
    // Temporary files of unfinished extractions left in the destination.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> found;
        for (const auto &[name, what] : destinationTree())
            if (isLibraryTemporary(std::filesystem::path(name).filename().string())) found.push_back(name);
        return found;
    }

private:
    ScratchDir scratch_;
    std::map<std::string, std::string> before_;
};

// One row of a table: a crafted archive and what extracting it (replacing existing files, the
// riskiest way) must give.
struct HostileCase {
    const char *what;
    std::function<std::string(const HostileSandbox &)> archive;  // its bytes
    std::set<int32_t> codes;                                     // the result codes it may give
    std::map<std::string, std::string> expected;                 // files the destination must then hold, by content
    std::function<void(const HostileSandbox &)> before = {};     // what stands in the destination first
    const char *named = nullptr;                                 // a text (the member) the messages must hold
};

struct HostileOutcome {
    int32_t code = 0;
    std::string messages;
};

// Runs each row in a sandbox of its own: `extract(archive, sandbox)` extracts the archive into
// the sandbox's destination. Every row: one of its codes; nothing outside the destination
// changed; no partial file; the expected files; the named text; and where no file is expected,
// nothing new in the destination.
inline void expectEveryRowContained(
    const std::vector<HostileCase> &table, const std::string &archiveName,
    const std::function<HostileOutcome(const std::string &, const HostileSandbox &)> &extract) {
    for (const HostileCase &row : table) {
        SCOPED_TRACE(row.what);
        HostileSandbox box;
        if (row.before) row.before(box);
        const auto before = box.destinationTree();
        const std::string archive = box.writeArchive(archiveName, row.archive(box));
        const HostileOutcome outcome = extract(archive, box);
        EXPECT_TRUE(row.codes.count(outcome.code)) << std::hex << outcome.code << ": " << outcome.messages;
        EXPECT_TRUE(box.outsideUnchanged());
        EXPECT_EQ(box.leftovers(), std::vector<std::string>{});
        for (const auto &[name, content] : row.expected) {
            std::ifstream in(box.destination() + "/" + name, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content) << name;
        }
        if (row.named) {
            EXPECT_NE(outcome.messages.find(row.named), std::string::npos) << outcome.messages;
        }
        if (row.expected.empty()) {
            EXPECT_EQ(box.destinationTree(), before);
        }
    }
}

}  // namespace mizuru::test_support
