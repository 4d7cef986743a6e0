#include "platform/CodePage.h"

#include <iconv.h>
#include <langinfo.h>
#include <strings.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace mizuru::platform {
namespace {

// -1: follow the locale; otherwise a CodePage value.
std::atomic<int> codePageOverride{-1};

bool IsCp932LeadByte(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}
bool IsCp932TrailByte(unsigned char c) {
    return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC);
}

bool InRange(std::string_view s, std::size_t index, unsigned char low, unsigned char high) {
    if (index >= s.size()) return false;
    auto c = static_cast<unsigned char>(s[index]);
    return c >= low && c <= high;
}

// The length of the well-formed UTF-8 sequence at s[index], or 1 when the bytes there do not
// form one (a stray continuation byte, a truncated or overlong sequence, a surrogate, a code
// point beyond U+10FFFF). Linux names are bytes, and a name need not be valid UTF-8: taking
// such bytes one at a time means that a '/' or '.' after them is always found.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t index) {
    auto c = static_cast<unsigned char>(s[index]);
    if (c < 0x80) return 1;
    // The allowed range of the second byte depends on the first; later bytes are 80..BF.
    unsigned char low = 0x80, high = 0xBF;
    std::size_t length = 0;
    if (c >= 0xC2 && c <= 0xDF)
        length = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;   // overlong below U+0800
        if (c == 0xED) high = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;   // overlong below U+10000
        if (c == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        return 1;
    }
    if (!InRange(s, index + 1, low, high)) return 1;
    for (std::size_t i = 2; i < length; ++i)
        if (!InRange(s, index + i, 0x80, 0xBF)) return 1;
    return length;
}

// The one iconv loop. A character that cannot be converted ends it with nullopt, or, when a
// `replacement` is given, is written as that and stepped over (`unitBytes`: the size of one
// input unit, 2 for UTF-16, 4 for UTF-32).
std::optional<std::string> ConvertWithIconv(std::string_view input, const char* from,
                                            const char* to, std::optional<char> replacement,
                                            std::size_t unitBytes) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    std::vector<char> buffer(input.size() * 2 + 16);
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    bool failed = false;
    while (inLeft > 0 && !failed) {
        char* outPtr = buffer.data();
        std::size_t outLeft = buffer.size();
        std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer.data(), outPtr);
        if (rc == static_cast<std::size_t>(-1) && (errno == EILSEQ || errno == EINVAL)) {
            if (!replacement) {
                failed = true;
                break;
            }
            // A character without a form in the target set: write the replacement, step over it.
            out.push_back(*replacement);
            if (inLeft < unitBytes) break;
            in += unitBytes;
            inLeft -= unitBytes;
        }
    }
    iconv_close(cd);
    if (failed) return std::nullopt;
    return out;
}

const char* CodePageName(CodePage codePage) {
    return codePage == CodePage::Cp932 ? "CP932" : "UTF-8";
}

}  // namespace

CodePage ActiveCodePage() {
    int forced = codePageOverride.load();
    if (forced >= 0) return static_cast<CodePage>(forced);
    const char* codeset = nl_langinfo(CODESET);
    if (codeset) {
        for (const char* name :
             {"CP932", "SHIFT_JIS", "SHIFT-JIS", "SJIS", "WINDOWS-31J", "MS_KANJI"}) {
            if (strcasecmp(codeset, name) == 0) return CodePage::Cp932;
        }
    }
    return CodePage::Utf8;
}

void SetCodePageOverride(std::optional<CodePage> codePage) {
    codePageOverride.store(codePage ? static_cast<int>(*codePage) : -1);
}

std::size_t CharLengthAt(std::string_view s, std::size_t index, CodePage codePage) {
    if (index >= s.size()) return 0;
    if (codePage == CodePage::Utf8) return Utf8SequenceLength(s, index);
    // A CP932 lead byte pairs only with a byte that can trail it; '/' and '.' never can.
    auto c = static_cast<unsigned char>(s[index]);
    if (IsCp932LeadByte(c) && index + 1 < s.size() &&
        IsCp932TrailByte(static_cast<unsigned char>(s[index + 1])))
        return 2;
    return 1;
}

std::size_t LastCharOffset(std::string_view s, CodePage codePage) {
    if (s.empty()) return std::string_view::npos;
    // Lead bytes can only be told from the front in CP932, so walk forward; UTF-8 could walk
    // back, but one loop for both keeps the rule in one place.
    std::size_t i = 0, last = 0;
    while (i < s.size()) {
        last = i;
        i += CharLengthAt(s, i, codePage);
    }
    return last;
}

std::string_view LastChar(std::string_view s, CodePage codePage) {
    std::size_t offset = LastCharOffset(s, codePage);
    if (offset == std::string_view::npos) return {};
    return s.substr(offset);
}

std::size_t LastDelimiter(std::string_view delimiters, std::string_view s, CodePage codePage) {
    std::size_t found = std::string_view::npos;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t length = CharLengthAt(s, i, codePage);
        if (length == 1 && delimiters.find(s[i]) != std::string_view::npos) found = i;
        i += length;
    }
    return found;
}

std::optional<std::string> ConvertText(std::string_view text, const char* from, const char* to) {
    return ConvertWithIconv(text, from, to, std::nullopt, 1);
}

std::string WideToCodePage(std::u16string_view text, CodePage codePage) {
    const std::string_view bytes(reinterpret_cast<const char*>(text.data()),
                                 text.size() * sizeof(char16_t));
    return ConvertWithIconv(bytes, "UTF-16LE", CodePageName(codePage), '?', sizeof(char16_t))
        .value_or("");
}

std::string WideToCodePage(std::wstring_view text, CodePage codePage) {
    static_assert(sizeof(wchar_t) == 4, "wchar_t is UTF-32 on Linux");
    const std::string_view bytes(reinterpret_cast<const char*>(text.data()),
                                 text.size() * sizeof(wchar_t));
    return ConvertWithIconv(bytes, "UTF-32LE", CodePageName(codePage), '?', sizeof(wchar_t))
        .value_or("");
}

}  // namespace mizuru::platform
