// The character set of 8-bit texts: UTF-8 normally, CP932 (Shift_JIS) when the locale says so.
// "Last character" and character-wise searches follow the set's lead-byte rules, so that a
// double-byte character whose second byte is 0x5C is never taken for a delimiter. Bytes that do
// not form a valid character of the set (a Latin-1 or Shift_JIS name under a UTF-8 locale, a
// UTF-8 name under CP932) count one byte a character, so a '/' or '.' is always found.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mizuru::platform {

enum class CodePage { Utf8, Cp932 };

// The code page in force: the override when one is set, else the locale's character set
// (nl_langinfo(CODESET)); CP932 for the Shift_JIS names of it, UTF-8 for everything else.
CodePage ActiveCodePage();

// Tests (and programs that know better) choose the code page; nullopt returns to the locale.
void SetCodePageOverride(std::optional<CodePage> codePage);

// The number of bytes of the character that starts at s[index] (at least 1, never past the end;
// 1 where the bytes there are not a valid character of the set).
std::size_t CharLengthAt(std::string_view s, std::size_t index, CodePage codePage);
inline std::size_t CharLengthAt(std::string_view s, std::size_t index) {
    return CharLengthAt(s, index, ActiveCodePage());
}

// The byte offset where the last character of s begins; npos for an empty text.
std::size_t LastCharOffset(std::string_view s, CodePage codePage);
inline std::size_t LastCharOffset(std::string_view s) {
    return LastCharOffset(s, ActiveCodePage());
}

// The last character of s (empty for an empty text).
std::string_view LastChar(std::string_view s, CodePage codePage);
inline std::string_view LastChar(std::string_view s) { return LastChar(s, ActiveCodePage()); }

// The offset of the last single-byte character of s that is one of `delimiters`, walking s by
// characters; npos when there is none.
std::size_t LastDelimiter(std::string_view delimiters, std::string_view s, CodePage codePage);
inline std::size_t LastDelimiter(std::string_view delimiters, std::string_view s) {
    return LastDelimiter(delimiters, s, ActiveCodePage());
}

// Converts text between two character sets that iconv knows ("UTF-8", "CP932", ...); nullopt
// when the conversion is not available, or the text holds bytes that are not valid in `from`
// or a character that has no form in `to`. The one place the programs and the archiver
// libraries convert character sets.
std::optional<std::string> ConvertText(std::string_view text, const char* from, const char* to);

// Converts UTF-16 text to an 8-bit text in the code page (CP932 through iconv; characters
// that have no CP932 form become '?').
std::string WideToCodePage(std::u16string_view text, CodePage codePage);
std::string WideToCodePage(std::wstring_view text, CodePage codePage);

}  // namespace mizuru::platform
