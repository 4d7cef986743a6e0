#include "platform/TextEscape.h"

#include <cstdint>

#include "platform/CodePage.h"

namespace mizuru::platform {
namespace {

void appendHex(std::string &out, uint8_t byte) {
    static const char digits[] = "0123456789ABCDEF";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 15];
}

}  // namespace

std::string EscapeControlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<uint8_t>(text[at]);
        const std::size_t length = CharLengthAt(text, at, CodePage::Utf8);
        const bool notUtf8 = c >= 0x80 && length == 1;
        const bool c1Control =
            c == 0xC2 && length == 2 && static_cast<uint8_t>(text[at + 1]) < 0xA0;
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7F || notUtf8 || c1Control) {
            for (std::size_t i = 0; i < length; ++i)
                appendHex(out, static_cast<uint8_t>(text[at + i]));
        } else {
            out.append(text.substr(at, length));
        }
        at += length;
    }
    return out;
}

}  // namespace mizuru::platform
