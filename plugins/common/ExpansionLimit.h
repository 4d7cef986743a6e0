// How far one extraction may expand an archive before it is taken for a bomb: an archive made
// to fill the disk (a few hundred bytes of LZH that decode to gigabytes, a cabinet whose files
// all decode the same folder). Every library counts what one command writes (files and
// ExtractMem's buffer alike) against one allowance: the larger of kExpansionFloor and
// kExpansionRatio times the archive's size on disk. Honest archives stay far below it: deflate
// gains at most about 1,032:1 even on a file of zeros, and output under 1 GiB always passes.
// The switch "--no-expansion-limit" of every extracting library lifts it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/common/CommandText.h"

namespace mizuru::plugin {

inline constexpr uint64_t kExpansionRatio = 10'000;
inline constexpr uint64_t kExpansionFloor = uint64_t{1} << 30;

// The switch that lifts the limit, as the switch tables name it ("--no-expansion-limit").
inline constexpr std::string_view kNoExpansionLimitSwitch = "-no-expansion-limit";

struct ExpansionLimit {
    bool lifted = false;
    uint64_t ratio = kExpansionRatio;
    uint64_t floor = kExpansionFloor;
    bool switchNamed = true;  // the message names the switch (a program without it: false)
};

// The switch's entry for a family's CommandSyntax.
SwitchSpec noExpansionLimitSwitch();
// The limit a parsed command asks for: lifted when it holds the switch.
ExpansionLimit expansionLimitOf(const ParsedCommand &command);

// One command's count against its allowance. Throws ArchiverError(MZ_ERROR_EXPANSION_LIMIT)
// with a message naming the member and the switch; the caller ends the command with it (the
// member's partial file is removed as any failed one is).
class ExpansionGuard {
public:
    // `archiveBytes`: the archive's size on disk, all its volumes together.
    ExpansionGuard(uint64_t archiveBytes, const ExpansionLimit &limit);
    // The same, for the archive files at `paths` (their sizes are read; a missing one counts 0).
    ExpansionGuard(const std::vector<std::string> &paths, const ExpansionLimit &limit);

    // Before a member is written: refuses it when its declared size would take what this
    // command promised and wrote past the allowance. Readers keep a member to its declared
    // size, so this stops a bomb before its first byte.
    void admit(const std::string &member, uint64_t declaredSize);
    // As a member's bytes are written: refuses once the command's output passes the allowance
    // (for data whose size no header declares). Safe to call from several threads at once.
    void count(const std::string &member, uint64_t bytes);

    uint64_t allowance() const noexcept { return allowance_; }

private:
    [[noreturn]] void refuse(const std::string &member) const;

    uint64_t allowance_;
    uint64_t ratio_;
    bool switchNamed_;
    std::atomic<uint64_t> promised_{0};
    std::atomic<uint64_t> written_{0};
};

}  // namespace mizuru::plugin
