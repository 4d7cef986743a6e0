// Member names between their stored form (bytes, '\' separators, UTF-8 flag) and the UTF-8,
// '/'-separated form the rest of the system uses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plugins/common/NameConversion.h"

namespace mizuru::cab {

struct Member;

struct DecodedName {
    std::string utf8;       // '/' separators
    bool converted = true;  // false: neither UTF-8 nor CP932; the bytes are kept
};

// Reads a stored name: UTF-8 when it is flagged so, else by `unflagged`, the cabinet's decoding
// of its unflagged names (plugin::NameEncoding: UTF-8 kept, CP932 converted when the cabinet's
// names read as Japanese, else the bytes kept with converted = false). '\' is read as '/' after
// the conversion, so a CP932 trail byte 0x5C is never taken for a separator.
DecodedName decodeStoredName(std::string_view stored, bool utf8Flag,
                             plugin::NameEncoding unflagged = plugin::NameEncoding::Utf8);

// Sets every member's name and nameConverted from its stored name and UTF-8 flag, with one
// decoding for the unflagged names, chosen over all of them together (Japanese Windows writes
// CP932 without a flag).
void decodeMemberNames(std::vector<Member> &members);

// The stored form of a UTF-8 member name: '/' becomes '\'; leading separators and "."
// components are dropped. Throws ArchiverError: MZ_ERROR_NOT_FILENAME for an empty result,
// MZ_ERROR_UNSAFE_PATH for a ".." component, MZ_ERROR_LONG_FILE_NAME above 255 bytes.
std::string encodeMemberName(std::string_view utf8);

}  // namespace mizuru::cab
