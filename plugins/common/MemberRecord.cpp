/*
 * Turns one MemberInfo into the fixed-size records of the interface and converts times between
 * time_t and MS-DOS form. Both fill functions zero the record first, then copy strings through
 * copyUtf8 with the size of the destination field. fillIndividualInfo derives its date, ratio and
 * attribute text through the helpers above it, while fillMemberInfo64 keeps sizes and time
 * unreduced. Both time conversions depend on the local time zone of the process.
 */
#include "plugins/common/MemberRecord.h"

#include <cstring>

#include "plugins/common/Utf8.h"

namespace mizuru::plugin {

DosDateTime toDosDateTime(std::time_t when) noexcept {
    std::tm local{};
    // A time that localtime_r cannot break down is treated like one before 1980. Month and day
    // count from 1, so the lowest date is 0x0021, not 0.
    if (localtime_r(&when, &local) == nullptr || local.tm_year < 80) return {(0 << 9) | (1 << 5) | 1, 0};
    if (local.tm_year > 207)
        return {static_cast<uint16_t>((127 << 9) | (12 << 5) | 31), static_cast<uint16_t>((23 << 11) | (59 << 5) | 29)};
    DosDateTime result;
    result.date = static_cast<uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    result.time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    return result;
}

std::time_t fromDosDateTime(uint16_t date, uint16_t time) noexcept {
    std::tm local{};
    local.tm_year = 80 + (date >> 9);
    local.tm_mon = ((date >> 5) & 0x0F) - 1;
    local.tm_mday = date & 0x1F;
    local.tm_hour = time >> 11;
    local.tm_min = (time >> 5) & 0x3F;
    local.tm_sec = (time & 0x1F) * 2;
    // A date of 0 gives month -1 and day 0, which become 1 January 1980; a seconds field of 31
    // gives 62, which becomes 59.
    if (local.tm_mon < 0) local.tm_mon = 0;
    if (local.tm_mon > 11) local.tm_mon = 11;
    if (local.tm_mday < 1) local.tm_mday = 1;
    if (local.tm_hour > 23) local.tm_hour = 23;
    if (local.tm_min > 59) local.tm_min = 59;
    if (local.tm_sec > 59) local.tm_sec = 59;
    // The MS-DOS fields do not say whether daylight saving applies; -1 leaves that to mktime.
    local.tm_isdst = -1;
    return std::mktime(&local);
}

uint16_t ratioPerMille(uint64_t originalSize, uint64_t compressedSize) noexcept {
    if (originalSize == 0) return 0;
    // Divide first when the product could overflow.
    const uint64_t ratio = compressedSize <= UINT64_MAX / 1000 ? compressedSize * 1000 / originalSize
                                                               : compressedSize / (originalSize / 1000 + 1);
    // Data that grew can exceed the 16-bit field: 100 bytes from 1 give 100000, stored as 65535.
    return ratio > 65535 ? 65535 : static_cast<uint16_t>(ratio);
}

std::string attributeText(uint32_t dosAttributes) {
    std::string text = "-----";
    if (dosAttributes & kDosArchive) text[0] = 'a';
    if (dosAttributes & kDosSystem) text[1] = 's';
    if (dosAttributes & kDosHidden) text[2] = 'h';
    if (dosAttributes & kDosReadOnly)
        text[3] = 'r';
    else
        text[4] = 'w';
    return text;
}

void fillIndividualInfo(const MemberInfo &member, MZ_INDIVIDUALINFO &record) noexcept {
    std::memset(&record, 0, sizeof record);
    record.dwOriginalSize = static_cast<uint32_t>(member.originalSize);
    record.dwCompressedSize = static_cast<uint32_t>(member.compressedSize);
    record.dwCRC = member.crc;
    record.uFlag = member.flag;
    record.uOSType = member.osType;
    record.wRatio = ratioPerMille(member.originalSize, member.compressedSize);
    const DosDateTime stamp = toDosDateTime(member.modified);
    record.wDate = stamp.date;
    record.wTime = stamp.time;
    copyUtf8(record.szFileName, sizeof record.szFileName, member.name);
    const std::string attributes = attributeText(member.dosAttributes);
    copyUtf8(record.szAttribute, sizeof record.szAttribute, attributes);
    copyUtf8(record.szMode, sizeof record.szMode, member.method);
}

void fillMemberInfo64(const MemberInfo &member, MZ_MEMBERINFO64 &record) noexcept {
    std::memset(&record, 0, sizeof record);
    record.qwOriginalSize = member.originalSize;
    record.qwCompressedSize = member.compressedSize;
    record.llLastWriteTime = static_cast<int64_t>(member.modified);
    // The trailing slash wins over member.kind, so a link whose name ends with '/' becomes a
    // directory and its target stays empty.
    record.uKind = !member.name.empty() && member.name.back() == '/' ? MZ_MEMBERKIND_DIRECTORY : member.kind;
    if (record.uKind == MZ_MEMBERKIND_SYMLINK || record.uKind == MZ_MEMBERKIND_HARDLINK)
        copyUtf8(record.szLinkTarget, sizeof record.szLinkTarget, member.linkTarget);
}

}  // namespace mizuru::plugin
