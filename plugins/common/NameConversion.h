// Member names read from archives as UTF-8: an explicit Unicode name wins; otherwise one
// decoding for the whole archive, chosen by who made it, and between UTF-8 and Shift_JIS
// (CP932), the code page of archives made on Japanese Windows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mizuru::plugin {

// CP932 bytes as UTF-8; std::nullopt when the bytes are not valid CP932.
std::optional<std::string> cp932ToUtf8(std::string_view bytes);

// UTF-8 as CP932 bytes; std::nullopt when a character has no CP932 form.
std::optional<std::string> utf8ToCp932(std::string_view text);

struct DecodedName {
    std::string text;
    bool converted = true;  // false: the name could not be decoded; `text` holds the bytes unchanged
};

// How the names of one archive that carry no mark of their encoding are read. Valid UTF-8 is
// kept as it is in every encoding but Bytes (the names our libraries write where the format
// has no mark, and nearly never what a Japanese name in CP932 happens to be).
enum class NameEncoding {
    Utf8,   // a name that is not valid UTF-8 is kept as bytes, not converted
    Cp932,  // a name that is not valid UTF-8 is converted from CP932
    Bytes,  // kept as they are and counted as converted: the format's names are bytes (TAR)
};

// The decoding of an archive's unmarked names, for a family whose archives Japanese Windows
// archivers write (LZH, ARJ, CAB, BGA), judged over all the names together: Cp932 when some
// name is not valid UTF-8 and those names together read as Japanese (readsAsJapanese);
// otherwise Utf8. Pass every unmarked name of the archive.
NameEncoding chooseNameEncoding(const std::vector<std::string> &unmarkedNames);

// Whether names, taken together, read as Japanese text in CP932 rather than as another code page
// seen through CP932 (many CP437, Windows-1252 and KOI8-R byte strings are valid CP932 too). A
// name that is not valid CP932 speaks against it (as two letters do), without ruling it out: our
// own BGA writer stores a Linux name's bytes beside names in CP932.
// Nothing in them may be what such misreadings give and Japanese names hold nearly never
// (Greek, Cyrillic or box-drawing characters, the user-defined area, IBM extension kanji), and
// they must hold Japanese words: kana and kanji in runs, or single ones that did not swallow a
// Latin letter as their second byte ("\x9A" "ber" is CP437's "Über", not a kanji and "er").
// libuchardet's verdict over all the names counts where their letters alone do not decide.
bool readsAsJapanese(const std::vector<std::string> &cp932Names);

// A name as `encoding` reads it, with converted = false (the caller reports
// MZ_WARNING_NAME_CONVERSION for that member) where the bytes had to be kept as they are.
// A name the format carries as Unicode is not decoded here; one it marks as UTF-8 is read
// with Utf8.
DecodedName decodeArchiveName(std::string_view bytes, NameEncoding encoding);

// A path stored with '\' between components (MS-DOS and Windows formats), with '/' in their
// place. In bytes kept undecoded (`keptBytes`) a Shift_JIS lead byte takes the next byte with it,
// so that a second byte 0x5C is never taken for a separator; decoded text is UTF-8, where no
// byte of a character is 0x5C.
std::string slashSeparated(std::string_view path, bool keptBytes);

// One name on its own, where the archive's other names are not at hand: kept when it is valid
// UTF-8 (or when `utf8Flagged`, the format marks it as UTF-8), else converted from CP932, else
// kept as bytes with converted = false.
DecodedName decodeArchiveName(std::string_view bytes, bool utf8Flagged = false);

}  // namespace mizuru::plugin
