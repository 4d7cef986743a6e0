// What the entries of libcab32.so do, over the CAB engine and the shared plug-in code: the
// command texts (-a pack, -x extract, -f self-extracting program), ExtractMem, listing and checks.
#pragma once

#include "plugins/cab/CabReader.h"
#include "plugins/common/ArchiverLibrary.h"
#include "plugins/common/CommandText.h"

namespace mizuru::cab32 {

// The CAB family behind the Cab entries: the command text is -a (pack), -x (extract) or -f
// (self-extracting program); ExtractMem's text has no command.
struct CabFamily {
    static constexpr plugin::WildcardOptions memberPatterns{};
    MZ_ARCHIVER_FAMILY_FUNCTIONS
};

// -f: our console self-extracting program followed by the cabinet (SelfExtractorCommand.cpp).
int32_t makeSelfExtractor(const plugin::ParsedCommand &command, plugin::OutputBuffer &messages);

// The listing record of a member.
plugin::MemberInfo memberInfoOf(const cab::Member &member);

}  // namespace mizuru::cab32
