/*
 * Checks, decodes and splits stored member names. nameToUtf8 tries strict UTF-8 first and CP932
 * second, and hands the bytes back unchanged when neither applies. backslashPathToSlashes works on
 * raw bytes, so Shift_JIS paths must pass through it before they are converted.
 */
#include "plugins/lzh/Names.h"

#include <cerrno>
#include <iconv.h>

namespace mizuru::lzh {

bool isValidUtf8(std::string_view text) noexcept {
    std::size_t i = 0, n = text.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else
            return false;
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Rejects overlong forms, surrogates and values past the Unicode range. C0 AF, for
        // instance, decodes to 0x2F, which needs one byte, not two.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

bool shiftJisToUtf8(std::string_view bytes, std::string &utf8) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // Three bytes per input byte are enough: a one-byte half-width katakana becomes three bytes in
    // UTF-8, and so does a two-byte kanji.
    std::string out(bytes.size() * 3 + 4, '\0');
    char *in = const_cast<char *>(bytes.data());
    std::size_t inLeft = bytes.size();
    char *o = out.data();
    std::size_t outLeft = out.size();
    std::size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1) || inLeft != 0) return false;
    out.resize(out.size() - outLeft);
    utf8 = std::move(out);
    return true;
}

std::string nameToUtf8(std::string_view bytes, bool mayBeShiftJis, bool &converted) {
    converted = true;
    // UTF-8 goes first because its byte patterns are strict, whereas many UTF-8 sequences also
    // pass as CP932.
    if (isValidUtf8(bytes)) return std::string(bytes);
    std::string utf8;
    if (mayBeShiftJis && shiftJisToUtf8(bytes, utf8)) return utf8;
    converted = false;
    return std::string(bytes);
}

std::string backslashPathToSlashes(std::string_view bytes, bool shiftJisAware) {
    std::string out(bytes);
    for (std::size_t i = 0; i < out.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        // Bytes 95 5C 5C 61 become 95 5C 2F 61: the first 5C belongs to the character led by 95.
        // Set the flag for Shift_JIS bytes only; in UTF-8 E3 81 82 5C, 82 would pass for a lead
        // byte and hide the separator.
        if (shiftJisAware && ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC))) {
            ++i;  // the second byte of a double-byte character is never a separator
        } else if (c == '\\') {
            out[i] = '/';
        }
    }
    return out;
}

}  // namespace mizuru::lzh
