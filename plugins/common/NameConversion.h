// Member names between UTF-8 and Shift_JIS (CP932), the code page of archives made on Japanese
// Windows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mizuru::plugin {

// CP932 bytes as UTF-8; std::nullopt when the bytes are not valid CP932.
std::optional<std::string> cp932ToUtf8(std::string_view bytes);

// UTF-8 as CP932 bytes; std::nullopt when a character has no CP932 form.
std::optional<std::string> utf8ToCp932(std::string_view text);

struct DecodedName {
    std::string text;
    bool converted = true;  // false: neither UTF-8 nor CP932; `text` holds the bytes unchanged
};

// A name read from an archive: kept when it is valid UTF-8 (or when `utf8Flagged`, the format
// marks it as UTF-8), else converted from CP932, else kept as bytes with converted = false
// (the caller reports MZ_WARNING_NAME_CONVERSION for that member).
DecodedName decodeArchiveName(std::string_view bytes, bool utf8Flagged = false);

}  // namespace mizuru::plugin
