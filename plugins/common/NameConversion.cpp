#include "plugins/common/NameConversion.h"

#include <cerrno>
#include <iconv.h>

#include "plugins/common/Utf8.h"

namespace mizuru::plugin {
namespace {

std::optional<std::string> convert(const char *to, const char *from, std::string_view input) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string output;
    output.resize(input.size() * 4 + 16);  // CP932 <-> UTF-8 grows at most 3/2 per character
    char *in = const_cast<char *>(input.data());
    std::size_t inLeft = input.size();
    char *out = output.data();
    std::size_t outLeft = output.size();
    const std::size_t result = iconv(cd, &in, &inLeft, &out, &outLeft);
    iconv_close(cd);
    if (result == static_cast<std::size_t>(-1) || inLeft != 0) return std::nullopt;
    output.resize(output.size() - outLeft);
    return output;
}

}  // namespace

std::optional<std::string> cp932ToUtf8(std::string_view bytes) {
    return convert("UTF-8", "CP932", bytes);
}

std::optional<std::string> utf8ToCp932(std::string_view text) {
    if (!isValidUtf8(text)) return std::nullopt;
    return convert("CP932", "UTF-8", text);
}

DecodedName decodeArchiveName(std::string_view bytes, bool utf8Flagged) {
    if (utf8Flagged || isValidUtf8(bytes)) return {std::string(bytes), isValidUtf8(bytes)};
    if (auto converted = cp932ToUtf8(bytes)) return {std::move(*converted), true};
    return {std::string(bytes), false};
}

}  // namespace mizuru::plugin
