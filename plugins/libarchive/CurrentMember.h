// What the libraries over libarchive read of the reader's current member: its kind, its listing
// record, whether a command's patterns select it, and a family's reason to hold it back.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "plugins/common/ArchiverError.h"
#include "plugins/common/MemberRecord.h"
#include "plugins/common/Wildcard.h"
#include "plugins/libarchive/Reader.h"

namespace mizuru::libarchive {

enum class MemberKind { File, Directory, Symlink, HardLink, Other };

// What the reader's current member is. A hard link that carries data of its own (pax allows
// it) counts as a file.
MemberKind kindOf(const ArchiveReader &reader);

// The listing record of the reader's current member: name (directories end with '/'), size,
// time, attributes from its mode (read-only without a write bit, hidden for a name beginning
// with '.'), Unix as its system. The compressed size is the member's own size; a caller that
// knows better sets it.
plugin::MemberInfo memberInfoOf(const ArchiveReader &reader);

// A family's reason not to touch a member's data (encrypted, a method the reader lacks), as the
// error to report for it; std::nullopt lets it through.
using Refusal = std::function<std::optional<plugin::ArchiverError>(const ArchiveReader &)>;

// Whether `name` (a member's, directories ending with '/') is selected by the patterns.
bool selects(const plugin::WildcardSet &patterns, const std::string &name, bool matchFileNames);

}  // namespace mizuru::libarchive
