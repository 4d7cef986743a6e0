// What the three ZIP libraries do behind their entries (Entries.cpp exports the set of each):
// the packing command texts of the Zip entry, and the UNZIP32 family behind UnZip / Unzip.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/common/ArchiverLibrary.h"
#include "plugins/zip32/ZipDialects.h"

namespace mizuru::zip32 {

// The Zip entry: one ZIP32J command text (libzip32j), or one in the LMZIP dialect, ZIP32J's
// switches plus the command -ru (liblmzip32). Failures throw ArchiverError.
int32_t runZip32jCommand(std::string_view text, const plugin::ProgressSender &progress, plugin::OutputBuffer &messages);
int32_t runLmzipCommand(std::string_view text, const plugin::ProgressSender &progress, plugin::OutputBuffer &messages);

// The UNZIP32 family behind the UnZip entries (spelled Unzip in liblmzip32): the command
// text extracts (-x); member patterns have character classes.
struct UnzipFamily {
    static constexpr plugin::WildcardOptions memberPatterns = kZipPatterns;
    MZ_ARCHIVER_FAMILY_FUNCTIONS
};

}  // namespace mizuru::zip32
