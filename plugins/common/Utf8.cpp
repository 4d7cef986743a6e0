#include "plugins/common/Utf8.h"

#include <cstring>

namespace mizuru::plugin {

std::size_t utf8SequenceLength(std::string_view text) noexcept {
    const auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80) return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) low = 0xA0;   // no overlong forms
        if (b0 == 0xED) high = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 1;
    }
    if (text.size() < length) return 1;
    const auto b1 = static_cast<unsigned char>(text[1]);
    if (b1 < low || b1 > high) return 1;
    for (std::size_t i = 2; i < length; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80 || b > 0xBF) return 1;
    }
    return length;
}

bool isValidUtf8(std::string_view text) noexcept {
    while (!text.empty()) {
        const std::size_t length = utf8SequenceLength(text);
        if (length == 1 && static_cast<unsigned char>(text[0]) >= 0x80) return false;
        text.remove_prefix(length);
    }
    return true;
}

std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes) noexcept {
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t length = utf8SequenceLength(text.substr(end));
        if (end + length > maxBytes) break;
        end += length;
    }
    return text.substr(0, end);
}

std::size_t copyUtf8(char *dest, std::size_t capacity, std::string_view text) noexcept {
    if (dest == nullptr || capacity == 0) return 0;
    const std::string_view cut = utf8Prefix(text, capacity - 1);
    std::memcpy(dest, cut.data(), cut.size());
    dest[cut.size()] = '\0';
    return cut.size();
}

}  // namespace mizuru::plugin
