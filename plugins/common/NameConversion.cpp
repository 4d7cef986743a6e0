#include "plugins/common/NameConversion.h"

#include "platform/CodePage.h"
#include "plugins/common/Utf8.h"

namespace mizuru::plugin {

std::optional<std::string> cp932ToUtf8(std::string_view bytes) {
    return platform::ConvertText(bytes, "CP932", "UTF-8");
}

std::optional<std::string> utf8ToCp932(std::string_view text) {
    if (!isValidUtf8(text)) return std::nullopt;
    return platform::ConvertText(text, "UTF-8", "CP932");
}

DecodedName decodeArchiveName(std::string_view bytes, bool utf8Flagged) {
    if (utf8Flagged || isValidUtf8(bytes)) return {std::string(bytes), isValidUtf8(bytes)};
    if (auto converted = cp932ToUtf8(bytes)) return {std::move(*converted), true};
    return {std::string(bytes), false};
}

}  // namespace mizuru::plugin
