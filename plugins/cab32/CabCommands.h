// What the entries of libcab32.so do, over the CAB engine and the shared plug-in code: the
// command texts (-a pack, -x extract, -f not supported), ExtractMem, listing and checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugins/cab/CabReader.h"
#include "plugins/common/MemberRecord.h"
#include "plugins/common/OutputBuffer.h"
#include "plugins/common/Progress.h"

namespace mizuru::cab32 {

// Runs a command text of the Cab entry; returns its result code, messages in `messages`.
// Throws ArchiverError for failures (the entry turns it into its code).
int32_t runCommand(const plugin::ProgressSender &progress, const std::string &text, plugin::OutputBuffer &messages);

// Runs the command text of CabExtractMem: the one member it names goes into `buffer`.
int32_t extractToMemory(const plugin::ProgressSender &progress, const std::string &text, void *buffer, uint32_t size,
                        uint32_t *written);

// The listing record of a member.
plugin::MemberInfo memberInfoOf(const cab::Member &member);

// The members of the cabinet at `path`, for OpenArchive. Throws ArchiverError.
std::vector<plugin::MemberInfo> listMembers(const std::string &path);

// CabCheckArchive: true when the cabinet passes the check `mode` asks for.
bool checkArchive(const std::string &path, int32_t mode) noexcept;

}  // namespace mizuru::cab32
