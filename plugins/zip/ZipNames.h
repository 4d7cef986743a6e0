// Member names: reading the raw bytes of a name as the right characters, and turning a name
// into path components that stay inside an extraction directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mizuru::zip::detail {

bool IsValidUtf8(std::string_view text);

// CP932 (Shift_JIS as Japanese Windows writes it) to UTF-8; nullopt when the bytes are not CP932.
std::optional<std::string> Cp932ToUtf8(std::string_view text);

struct DecodedName {
    std::string text;
    bool converted = true;  // false: neither UTF-8 nor CP932, kept as CP437 the way libzip reads it
};

// A raw name without the UTF-8 flag is UTF-8 when it is valid UTF-8 (what Unix tools write),
// else CP932 (Japanese Windows tools). `fallback` is the name as libzip decodes it (CP437).
DecodedName DecodeRawName(std::string_view raw, std::string_view fallback);

// The path components of a member name below the extraction directory. Empty and "." parts are
// dropped, leading '/' removed; a ".." part makes the name unsafe (nullopt). Archives made on
// DOS or Windows may use '\' between components.
std::optional<std::vector<std::string>> SafeComponents(std::string_view name, uint8_t hostSystem);

}  // namespace mizuru::zip::detail
