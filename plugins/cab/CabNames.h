// Member names between their stored form (bytes, '\' separators, UTF-8 flag) and the UTF-8,
// '/'-separated form the rest of the system uses.
#pragma once

#include <string>
#include <string_view>

namespace mizuru::cab {

struct DecodedName {
    std::string utf8;     // '/' separators
    bool converted = true;  // false: the bytes were neither UTF-8 nor CP932; kept with '?' marks
};

// Reads a stored name. Well-formed UTF-8 is taken as UTF-8 whether or not the attribute says so
// (tools on Unix leave it off); anything else is read as CP932 (Shift_JIS), the ANSI code page
// of Japanese Windows, which is almost never well-formed UTF-8 by accident.
DecodedName decodeStoredName(std::string_view stored);

// The stored form of a UTF-8 member name: '/' becomes '\'; leading separators and "./"
// components are dropped. Throws Error(BadName) for an empty result or a ".." component,
// Error(NameTooLong) above 255 bytes.
std::string encodeMemberName(std::string_view utf8);

}  // namespace mizuru::cab
