// Rules every archiver library follows when a command packs files into an archive (pack, add,
// update, freshen), written once so that each family applies them the same way. The public
// side of these rules is documented in include/mizuru/arcapi.h ("What every library
// guarantees").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mizuru::plugin {

// A file named by a command and the member name it would be stored under.
struct FileAndMember {
    std::string file;    // as the command names it (relative to the base directory)
    std::string member;  // the member name the family derives from it
};

// No file is lost without a word: when two files of one command would be stored under one
// member name (paths left out: memo.txt and sub/memo.txt), the whole command is refused before
// anything is written. Throws ArchiverError(MZ_ERROR_SAME_NAME) naming every such pair.
void requireDistinctMemberNames(const std::vector<FileAndMember> &files);

}  // namespace mizuru::plugin
