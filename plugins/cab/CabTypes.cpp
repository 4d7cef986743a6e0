#include "plugins/cab/CabTypes.h"

#include <ctime>

namespace mizuru::cab {

const char *methodName(Method method) noexcept {
    switch (method) {
    case Method::Stored: return "stored";
    case Method::MsZip: return "mszip";
    case Method::Quantum: return "quantum";
    case Method::Lzx: return "lzx";
    case Method::Unknown: break;
    }
    return "unknown";
}

uint32_t dosStampFromUnix(int64_t seconds) noexcept {
    const time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    if (!localtime_r(&t, &local) || local.tm_year < 80) return (0u << 25 | 1u << 21 | 1u << 16);  // 1980-01-01
    if (local.tm_year > 207) return (127u << 25 | 12u << 21 | 31u << 16 | 23u << 11 | 59u << 5 | 29u);
    const uint32_t date = static_cast<uint32_t>((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    const uint32_t time = static_cast<uint32_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
    return date << 16 | time;
}

int64_t unixFromDosStamp(uint16_t date, uint16_t time) noexcept {
    struct tm local {};
    local.tm_year = (date >> 9) + 80;
    local.tm_mon = ((date >> 5) & 0x0F) - 1;
    local.tm_mday = date & 0x1F;
    local.tm_hour = time >> 11;
    local.tm_min = (time >> 5) & 0x3F;
    local.tm_sec = (time & 0x1F) * 2;
    local.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&local));
}

}  // namespace mizuru::cab
