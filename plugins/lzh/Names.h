// Member names: the bytes stored in a header as UTF-8 text. Archives made on Japanese
// Windows store Shift_JIS (CP932); ours and modern Unix tools store UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace mizuru::lzh {

bool isValidUtf8(std::string_view text) noexcept;

// Converts CP932 bytes to UTF-8; false when the bytes are not valid CP932.
bool shiftJisToUtf8(std::string_view bytes, std::string &utf8);

// The stored name bytes as UTF-8: kept when they are valid UTF-8; decoded as Shift_JIS when
// they are not and `mayBeShiftJis` (the writer's system is MS-DOS/Windows or unknown);
// otherwise kept as they are with `converted` set to false.
std::string nameToUtf8(std::string_view bytes, bool mayBeShiftJis, bool &converted);

// Splits level-0 / level-1 paths on '\' without breaking a Shift_JIS character whose second
// byte is 0x5C: returns the path with '/' in place of every separator.
std::string backslashPathToSlashes(std::string_view bytes, bool shiftJisAware);

}  // namespace mizuru::lzh
