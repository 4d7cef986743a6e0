// Rules every archiver library follows when a command packs files into an archive (pack, add,
// update, freshen), written once so that each family applies them the same way. The public
// side of these rules is documented in include/mizuru/arcapi.h ("What every library
// guarantees").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plugins/common/OutputBuffer.h"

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

// Nothing needed to change is a success: a command that packs, updates or freshens and finds
// every file it names already in the archive, as new as on disk, leaves the archive as it was
// and returns MZ_OK; this adds the message that says so and returns MZ_OK. A command whose
// names match no file or member at all is different: that is MZ_WARNING_NOTHING_DONE.
int32_t archiveUpToDate(OutputBuffer &messages, const std::string &archive);

}  // namespace mizuru::plugin
