// What the entries of libcab32.so do, over the CAB engine and the shared plug-in code: the
// command texts (-a pack, -x extract, -f not supported), ExtractMem, listing and checks.
#pragma once

#include "plugins/cab/CabReader.h"
#include "plugins/common/ArchiverLibrary.h"

namespace mizuru::cab32 {

// The CAB family behind the Cab entries: the command text is -a (pack), -x (extract) or -f
// (not supported); ExtractMem's text has no command.
struct CabFamily {
    static constexpr plugin::WildcardOptions memberPatterns{};
    MZ_ARCHIVER_FAMILY_FUNCTIONS
};

// The listing record of a member.
plugin::MemberInfo memberInfoOf(const cab::Member &member);

}  // namespace mizuru::cab32
