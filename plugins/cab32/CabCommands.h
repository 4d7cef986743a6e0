// What the entries of libcab32.so do, over the CAB engine and the shared plug-in code: the
// command texts (-a pack, -x extract, -f not supported), ExtractMem, listing and checks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/cab/CabReader.h"
#include "plugins/common/MemberRecord.h"
#include "plugins/common/OutputBuffer.h"
#include "plugins/common/Progress.h"
#include "plugins/common/Wildcard.h"

namespace mizuru::cab32 {

// The CAB family behind the Cab entries (see MZ_DEFINE_ARCHIVER_ENTRIES). Failures throw
// ArchiverError; the entries turn it into the result code.
struct CabFamily {
    static constexpr plugin::WildcardOptions memberPatterns{};

    // A command text of the Cab entry; messages go to `messages`.
    static int32_t runCommand(std::string_view text, const plugin::ProgressSender &progress,
                              plugin::OutputBuffer &messages);
    // The command text of CabExtractMem: the one member it names goes into `buffer`.
    static int32_t extractToMemory(std::string_view text, const plugin::ProgressSender &progress, void *buffer,
                                   uint32_t size, uint32_t &written);
    // The members of the cabinet at `path`, for OpenArchive.
    static std::vector<plugin::MemberInfo> listMembers(const std::string &path);
    // CabCheckArchive: true when the cabinet passes the check `mode` asks for.
    static bool checkArchive(const std::string &path, int32_t mode);
};

// The listing record of a member.
plugin::MemberInfo memberInfoOf(const cab::Member &member);

}  // namespace mizuru::cab32
