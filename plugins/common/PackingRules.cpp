/*
 * Checks a command's files for clashing member names and words the reply when nothing needs
 * changing; the first reports through an exception, the second through the message buffer.
 */
#include "plugins/common/PackingRules.h"

#include <map>

#include "mizuru/arcapi.h"
#include "plugins/common/ArchiverError.h"

namespace mizuru::plugin {

void requireDistinctMemberNames(const std::vector<FileAndMember> &files) {
    std::map<std::string, const std::string *> firstFileOf;  // member name -> first file
    std::string collisions;
    for (const FileAndMember &f : files) {
        // emplace keeps the first entry, so three files stored as x.txt give two lines: first with
        // second, and first with third.
        auto [it, inserted] = firstFileOf.emplace(f.member, &f.file);
        if (inserted) continue;
        if (!collisions.empty()) collisions += "\n";
        collisions += "both " + *it->second + " and " + f.file + " would be stored as " + f.member;
    }
    if (!collisions.empty())
        throw ArchiverError(MZ_ERROR_SAME_NAME,
                            collisions + "\nnothing was packed: name the files apart or keep their paths");
}

int32_t archiveUpToDate(OutputBuffer &messages, const std::string &archive) {
    messages.add("nothing to change: " + archive + " already holds every file named, as new as on disk");
    return MZ_OK;
}

}  // namespace mizuru::plugin
