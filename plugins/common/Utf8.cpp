/*
 * Walks text one UTF-8 sequence at a time, with the platform's CharLengthAt deciding each length.
 * Validation and cutting both step by that length, and copying relies on the cutting.
 */
#include "plugins/common/Utf8.h"

#include <algorithm>
#include <cstring>

#include "platform/CodePage.h"

namespace mizuru::plugin {

std::size_t utf8SequenceLength(std::string_view text) noexcept {
    return platform::CharLengthAt(text, 0, platform::CodePage::Utf8);
}

bool isValidUtf8(std::string_view text) noexcept {
    while (!text.empty()) {
        const std::size_t length = utf8SequenceLength(text);
        // Length 1 stands for an ASCII character as well as for a malformed byte; the high bit
        // tells them apart.
        if (length == 1 && static_cast<unsigned char>(text[0]) >= 0x80) return false;
        text.remove_prefix(length);
    }
    return true;
}

bool isNonAsciiUtf8(std::string_view text) noexcept {
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return !ascii && isValidUtf8(text);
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
    // One byte is kept for the NUL: with capacity 6 and two three-byte characters the limit is 5,
    // so one character is copied and 3 returned.
    const std::string_view cut = utf8Prefix(text, capacity - 1);
    std::memcpy(dest, cut.data(), cut.size());
    dest[cut.size()] = '\0';
    return cut.size();
}

}  // namespace mizuru::plugin
