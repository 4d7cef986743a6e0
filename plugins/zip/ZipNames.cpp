#include "plugins/zip/ZipNames.h"

#include <libdeflate.h>

#include <optional>

#include "platform/CodePage.h"
#include "plugins/common/Utf8.h"
#include "plugins/zip/ZipDirectory.h"

namespace mizuru::zip::detail {

namespace {

constexpr uint16_t kUnicodePathExtra = 0x7075;

// Hosts whose names are MS-DOS or Windows code-page text: FAT, NTFS (10 as the format's note
// numbers it, 11 as Info-ZIP writes it) and VFAT.
bool isDosOrWindowsHost(uint16_t versionMadeBy) {
    switch (versionMadeBy >> 8) {
        case 0:
        case 10:
        case 11:
        case 14: return true;
        default: return false;
    }
}

// The name in the Info-ZIP Unicode Path field: version 1, the CRC-32 of the name as the header
// stores it, then the name in UTF-8. Only when the CRC matches (a tool that renamed the member
// without knowing the field left a stale one) and the name is UTF-8 text.
std::optional<std::string> unicodePath(const CentralEntry &entry) {
    const auto *extra = reinterpret_cast<const unsigned char *>(entry.extra.data());
    for (std::size_t at = 0; at + 4 <= entry.extra.size();) {
        const uint16_t id = get16(extra + at), size = get16(extra + at + 2);
        if (at + 4 + size > entry.extra.size()) break;
        if (id == kUnicodePathExtra && size > 5 && extra[at + 4] == 1) {
            const uint32_t crc = static_cast<uint32_t>(libdeflate_crc32(0, entry.name.data(), entry.name.size()));
            std::string name(reinterpret_cast<const char *>(extra + at + 9), size - 5);
            if (get32(extra + at + 5) == crc && plugin::isValidUtf8(name)) return name;
            return std::nullopt;
        }
        at += 4 + size;
    }
    return std::nullopt;
}

// The code point of the UTF-8 character at text[at]; `at` moves past it. Valid UTF-8 only.
char32_t nextCodePoint(const std::string &text, std::size_t &at) {
    const std::size_t length = plugin::utf8SequenceLength(std::string_view(text).substr(at));
    const auto lead = static_cast<unsigned char>(text[at]);
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    at += length;
    return c;
}

bool isJapaneseLetter(char32_t c) {
    return (c >= 0x3005 && c <= 0x3007) ||  // 々 〆 〇
           (c >= 0x3040 && c <= 0x30FF) ||  // hiragana, katakana
           (c >= 0x3400 && c <= 0x9FFF) ||  // kanji
           (c >= 0xF900 && c <= 0xFAFF) ||  // compatibility kanji (CP932's IBM extensions)
           (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF3A) ||
           (c >= 0xFF41 && c <= 0xFF5A) ||  // full-width digits and letters
           (c >= 0xFF66 && c <= 0xFF9F);    // half-width katakana
}

bool isAsciiLetter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool readsAsJapanese(const std::string &utf8) {
    std::vector<char32_t> text;
    for (std::size_t at = 0; at < utf8.size();) text.push_back(nextCodePoint(utf8, at));
    std::size_t japanese = 0, supported = 0, other = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] < 0x80) continue;
        if (!isJapaneseLetter(text[i])) {
            ++other;
            continue;
        }
        ++japanese;
        const char32_t before = i > 0 ? text[i - 1] : U'\n', after = i + 1 < text.size() ? text[i + 1] : U'\n';
        // Beside another Japanese letter, or not inside a Latin word.
        if (isJapaneseLetter(before) || isJapaneseLetter(after) || (!isAsciiLetter(before) && !isAsciiLetter(after)))
            ++supported;
    }
    return japanese > 0 && supported * 4 >= japanese * 3 && other * 2 <= japanese;
}

std::vector<plugin::DecodedName> decodeMemberNames(const std::vector<CentralEntry> &entries) {
    std::vector<plugin::DecodedName> names(entries.size());
    std::vector<std::size_t> unmarked;  // neither flagged nor given a Unicode Path
    bool allUtf8 = true, allCp932FromWindows = true;
    std::string cp932Text;  // the unmarked names that are no UTF-8, as CP932 read them
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const CentralEntry &e = entries[i];
        if ((e.flags & kFlagUtf8) != 0) {
            names[i] = {e.name, plugin::isValidUtf8(e.name)};
        } else if (auto unicode = unicodePath(e)) {
            names[i] = {std::move(*unicode), true};
        } else {
            unmarked.push_back(i);
            if (plugin::isValidUtf8(e.name)) continue;
            allUtf8 = false;
            const auto converted = plugin::cp932ToUtf8(e.name);
            if (!converted || !isDosOrWindowsHost(e.versionMadeBy)) {
                allCp932FromWindows = false;
            } else {
                cp932Text += *converted;
                cp932Text += '\n';
            }
        }
    }
    const bool cp932 = !allUtf8 && allCp932FromWindows && readsAsJapanese(cp932Text);
    for (std::size_t i : unmarked) {
        const CentralEntry &e = entries[i];
        if (allUtf8 || (plugin::isValidUtf8(e.name) && (e.versionMadeBy >> 8) == kHostUnix)) {
            names[i] = {e.name, plugin::isValidUtf8(e.name)};
        } else if (cp932) {
            names[i] = {plugin::cp932ToUtf8(e.name).value_or(e.name), true};
        } else if ((e.versionMadeBy >> 8) == kHostUnix) {
            names[i] = {e.name, false};  // the bytes of a Unix file name
        } else if (auto latin = platform::ConvertText(e.name, "CP437", "UTF-8")) {
            names[i] = {std::move(*latin), true};
        } else {
            names[i] = {e.name, false};
        }
    }
    return names;
}

}  // namespace mizuru::zip::detail
