#include "plugins/cab/CabNames.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

#include "plugins/cab/CabTypes.h"

namespace mizuru::cab {
namespace {

// Well-formed UTF-8; `multibyte` tells whether any character took more than one byte.
bool isUtf8(std::string_view text, bool &multibyte) {
    multibyte = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length;
        uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        if (c >= 0xC2 && c <= 0xDF) { length = 2; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { length = 3; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { length = 4; cp = c & 0x07; }
        else return false;
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto t = static_cast<unsigned char>(text[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        if ((length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        multibyte = true;
        i += length;
    }
    return true;
}

bool convertCp932(std::string_view bytes, std::string &out) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::vector<char> buffer(bytes.size() * 3 + 4);
    char *in = const_cast<char *>(bytes.data());
    std::size_t inLeft = bytes.size();
    char *outPtr = buffer.data();
    std::size_t outLeft = buffer.size();
    const std::size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (result == static_cast<std::size_t>(-1) || inLeft != 0) return false;
    out.assign(buffer.data(), outPtr);
    return true;
}

std::string slashes(std::string text) {
    for (char &c : text)
        if (c == '\\') c = '/';
    return text;
}

}  // namespace

DecodedName decodeStoredName(std::string_view stored) {
    // Well-formed UTF-8 (ASCII included) is taken as it is, flag or not: Shift_JIS text is
    // almost never well-formed UTF-8, while tools on Unix often leave the flag off.
    bool multibyte = false;
    if (isUtf8(stored, multibyte)) return {slashes(std::string(stored)), true};
    std::string converted;
    if (convertCp932(stored, converted)) return {slashes(converted), true};
    // Neither charset: keep the ASCII bytes and mark the rest so the name stays valid UTF-8.
    std::string marked;
    for (char c : stored) marked += static_cast<unsigned char>(c) < 0x80 ? c : '?';
    return {slashes(marked), false};
}

std::string encodeMemberName(std::string_view utf8) {
    std::string stored;
    std::size_t start = 0;
    while (start <= utf8.size()) {
        std::size_t end = utf8.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = utf8.size();
        const std::string_view part = utf8.substr(start, end - start);
        if (part == "..") throw Error(ErrorKind::BadName, "member name leads upward: " + std::string(utf8));
        if (!part.empty() && part != ".") {
            if (!stored.empty()) stored += '\\';
            stored += part;
        }
        start = end + 1;
    }
    if (stored.empty()) throw Error(ErrorKind::BadName, "empty member name: '" + std::string(utf8) + "'");
    if (stored.size() > kMaxNameBytes)
        throw Error(ErrorKind::NameTooLong,
                    "member name longer than 255 bytes: " + std::string(utf8));
    return stored;
}

}  // namespace mizuru::cab
