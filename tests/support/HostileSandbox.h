// Where the hostile-archive tests extract: a destination inside a scratch directory that also
// holds what an escape would hit (a sibling directory with a file, and the scratch directory
// itself, where "../x" or an absolute name pointing into it would land), so that one
// comparison of everything outside the destination before and after shows any escape.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/FileTree.h"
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
            if (std::filesystem::path(name).filename().string().starts_with(".mizuru-part-")) found.push_back(name);
        return found;
    }

private:
    ScratchDir scratch_;
    std::map<std::string, std::string> before_;
};

}  // namespace mizuru::test_support
