/*
 * Applies the host system's rule to a header's raw time and mode fields. Each conversion asks the
 * same host test first, so one archive may mix members from both kinds of host.
 */
#include "plugins/arj/Member.h"

#include <sys/stat.h>

#include "plugins/common/MemberRecord.h"

namespace mizuru::arj {

bool hostUsesUnixFields(uint8_t hostOs) noexcept { return hostOs == kHostUnix || hostOs == kHostNext; }

int64_t timeFromField(uint32_t field, uint8_t hostOs) noexcept {
    if (hostUsesUnixFields(hostOs)) return static_cast<int64_t>(field);
    // The high 16 bits are the MS-DOS date, the low 16 bits the time.
    return static_cast<int64_t>(
        plugin::fromDosDateTime(static_cast<uint16_t>(field >> 16), static_cast<uint16_t>(field & 0xFFFF)));
}

std::optional<uint32_t> Member::unixMode() const noexcept {
    if (!hostUsesUnixFields(hostOs)) return std::nullopt;
    // arj keeps its own type bits (0x1000 file, 0x2000 directory) above the permissions.
    return (modeField & 07777u) | (isDirectory() ? S_IFDIR : S_IFREG);
}

uint8_t Member::dosAttributes() const noexcept {
    uint8_t attributes;
    // Only the owner's write bit counts here: mode 0444 gives archive plus read-only, 0644 archive
    // alone.
    if (hostUsesUnixFields(hostOs))
        attributes = static_cast<uint8_t>((modeField & S_IWUSR) ? plugin::kDosArchive
                                                                : plugin::kDosArchive | plugin::kDosReadOnly);
    else
        attributes = static_cast<uint8_t>(modeField & 0xFF);
    if (isDirectory()) attributes |= plugin::kDosDirectory;
    return attributes;
}

}  // namespace mizuru::arj
