// What the three ZIP libraries do behind their entries (Entries.cpp exports the set of each):
// the packing command texts of the Zip entry, and the UNZIP32 family behind UnZip / Unzip.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/common/MemberRecord.h"
#include "plugins/common/OutputBuffer.h"
#include "plugins/common/Progress.h"
#include "plugins/zip32/ZipDialects.h"

namespace mizuru::zip32 {

// The Zip entry: one ZIP32J command text (libzip32j), or one in the LMZIP dialect, ZIP32J's
// switches plus the command -ru (liblmzip32). Failures throw ArchiverError.
int32_t runZip32jCommand(std::string_view text, const plugin::ProgressSender &progress,
                         plugin::OutputBuffer &messages);
int32_t runLmzipCommand(std::string_view text, const plugin::ProgressSender &progress,
                        plugin::OutputBuffer &messages);

// The UNZIP32 family behind the UnZip entries (spelled Unzip in liblmzip32); see
// MZ_DEFINE_ARCHIVER_ENTRIES. Failures throw ArchiverError.
struct UnzipFamily {
    static constexpr plugin::WildcardOptions memberPatterns = kZipPatterns;

    static int32_t runCommand(std::string_view text, const plugin::ProgressSender &progress,
                              plugin::OutputBuffer &messages);
    static int32_t extractToMemory(std::string_view text, const plugin::ProgressSender &progress, void *buffer,
                                   uint32_t size, uint32_t &written);
    static std::vector<plugin::MemberInfo> listMembers(const std::string &path);
    static bool checkArchive(const std::string &path, int32_t mode);
};

}  // namespace mizuru::zip32
