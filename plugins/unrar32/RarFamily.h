// What libunrar32.so does behind its entries: -x / -e (extract), ExtractMem, listing and
// checking of RAR 4 and RAR 5 archives, over libarchive for the data and RarHeaders for what
// libarchive does not say.
#pragma once

#include "plugins/common/ArchiverLibrary.h"

namespace mizuru::unrar32 {

// The RAR family behind the Unrar entries: a command text begins with -x or -e; ExtractMem's
// text has neither.
struct UnrarFamily {
    static constexpr plugin::WildcardOptions memberPatterns{};
    MZ_ARCHIVER_FAMILY_FUNCTIONS
};

}  // namespace mizuru::unrar32
