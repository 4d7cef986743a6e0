// What libunlha32.so does behind its entries (exported in Unlha32.cpp), over the LZH engine and
// the shared code: the commands that write an archive (WriteCommands.cpp) and those that read
// one (ReadCommands.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "plugins/common/ArchiverLibrary.h"
#include "plugins/lzh/Header.h"
#include "plugins/unlha32/LhaCommand.h"

namespace mizuru::unlha32 {

// The LHA family behind the Unlha entries: a command text begins with its letter
// (u a f d x e t s); ExtractMem's text has none.
struct UnlhaFamily {
    static constexpr plugin::WildcardOptions memberPatterns{};
    MZ_ARCHIVER_FAMILY_FUNCTIONS
};

// The commands. Each returns the result code; failures throw ArchiverError or lzh::Error.
// Writing (WriteCommands.cpp):
int32_t packFiles(const LhaRequest &request, const plugin::ProgressSender &progress,
                  plugin::OutputBuffer &messages);  // u, a
int32_t freshenMembers(const LhaRequest &request, const plugin::ProgressSender &progress,
                       plugin::OutputBuffer &messages);  // f
int32_t deleteMembers(const LhaRequest &request, const plugin::ProgressSender &progress,
                      plugin::OutputBuffer &messages);  // d
// Reading (ReadCommands.cpp):
int32_t extractMembers(const LhaRequest &request, const plugin::ProgressSender &progress,
                       plugin::OutputBuffer &messages);                          // x, e
int32_t testMembers(const LhaRequest &request, plugin::OutputBuffer &messages);  // t
int32_t extractMemberToMemory(const LhaRequest &request, const plugin::ProgressSender &progress, uint8_t *buffer,
                              uint32_t size, uint32_t &written);
bool passesCheck(const std::string &path, int32_t mode) noexcept;
// Self-extracting programs (SelfExtractorCommand.cpp):
int32_t makeSelfExtractor(const LhaRequest &request, plugin::OutputBuffer &messages);  // s
plugin::MemberListing readMemberList(const std::string &path);
plugin::MemberInfo memberInfoOf(const lzh::Member &member);

// Shared by both sides.
bool fileExists(const std::string &path, struct stat *st = nullptr);
// Throws ArchiverError(MZ_ERROR_NOT_FIND_ARC_FILE) when the archive a command reads is missing.
void requireArchive(const std::string &archive);
// The member patterns a command names (every member without names).
plugin::WildcardSet memberPatternsOf(const LhaRequest &request);
// Whether the patterns name the member; a directory also by its name with a trailing '/'.
bool namedBy(const plugin::WildcardSet &patterns, const lzh::Member &m);

}  // namespace mizuru::unlha32
