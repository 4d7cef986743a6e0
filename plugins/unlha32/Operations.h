// What the LHA library does for each command, over the LZH engine and the shared code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugins/common/MemberRecord.h"
#include "plugins/common/OutputBuffer.h"
#include "plugins/common/Progress.h"
#include "plugins/lzh/Header.h"
#include "plugins/unlha32/LhaCommand.h"

namespace mizuru::unlha32 {

// Runs a command with a letter (u a f d x e t s). Returns the result code; failures throw
// ArchiverError or lzh::Error.
int32_t runCommand(const LhaRequest &request, const plugin::ProgressSender &progress,
                   plugin::OutputBuffer &messages);

// ExtractMem: the one member the request names into `buffer`.
int32_t extractToMemory(const LhaRequest &request, const plugin::ProgressSender &progress,
                        uint8_t *buffer, uint32_t size, uint32_t *written);

// CheckArchive with an MZ_CHECKARCHIVE_* mode: true when the archive passes.
bool checkArchive(const std::string &path, int32_t mode) noexcept;

// Every member of an archive as the interface's records describe them.
std::vector<plugin::MemberInfo> listMembers(const std::string &path);
plugin::MemberInfo memberInfoOf(const lzh::Member &member);

}  // namespace mizuru::unlha32
