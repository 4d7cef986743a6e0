#include "plugins/zip/ZipNames.h"

#include <iconv.h>

#include <cerrno>

namespace mizuru::zip::detail {

bool IsValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        size_t extra;
        uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
        else return false;
        if (i + extra >= text.size()) return false;
        for (size_t k = 1; k <= extra; ++k) {
            auto t = static_cast<unsigned char>(text[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

std::optional<std::string> Cp932ToUtf8(std::string_view text) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out(text.size() * 3 + 4, '\0');
    char *in = const_cast<char *>(text.data());
    size_t inLeft = text.size();
    char *dst = out.data();
    size_t outLeft = out.size();
    size_t rc = iconv(cd, &in, &inLeft, &dst, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1) || inLeft != 0) return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

DecodedName DecodeRawName(std::string_view raw, std::string_view fallback) {
    if (IsValidUtf8(raw)) return {std::string(raw), true};
    if (auto sjis = Cp932ToUtf8(raw)) return {*sjis, true};
    return {std::string(fallback), false};
}

std::optional<std::vector<std::string>> SafeComponents(std::string_view name, uint8_t hostSystem) {
    // Hosts 0 (MS-DOS/FAT), 11 (NTFS as some writers mark it), 14 (VFAT) and 10 (NTFS).
    bool backslashSeparates = hostSystem == 0 || hostSystem == 10 || hostSystem == 11 || hostSystem == 14;
    std::vector<std::string> parts;
    std::string current;
    auto flush = [&]() -> bool {
        if (current == "..") return false;
        if (!current.empty() && current != ".") parts.push_back(current);
        current.clear();
        return true;
    };
    for (char c : name) {
        if (c == '/' || (backslashSeparates && c == '\\')) {
            if (!flush()) return std::nullopt;
        } else if (c == '\0') {
            return std::nullopt;
        } else {
            current.push_back(c);
        }
    }
    if (!flush()) return std::nullopt;
    return parts;
}

}  // namespace mizuru::zip::detail
