#include "plugins/common/NameConversion.h"

#include <memory>
#include <uchardet/uchardet.h>

#include "platform/CodePage.h"
#include "plugins/common/Utf8.h"

namespace mizuru::plugin {
namespace {

bool isAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool isLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
bool isHalfWidthKatakana(unsigned char c) { return c >= 0xA1 && c <= 0xDF; }
bool isAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// What a double-byte CP932 character is, by its two bytes.
enum class Kind {
    Word,     // kana, or a first-level (common) kanji: what Japanese words are made of
    Rare,     // a second-level kanji: Japanese, but as often what a Western or Cyrillic letter
              // followed by another becomes
    Neutral,  // punctuation, symbols, full-width Latin letters and digits
    Foreign,  // Greek, Cyrillic, box drawing, IBM extensions, the user-defined area
};

Kind kindOf(unsigned char lead, unsigned char trail) {
    if (lead == 0x81 || lead == 0x87) return Kind::Neutral;
    if (lead == 0x82) return trail >= 0x9F ? Kind::Word : Kind::Neutral;  // hiragana / full-width alphanumerics
    if (lead == 0x83) return trail <= 0x96 ? Kind::Word : Kind::Foreign;  // katakana / Greek
    if (lead >= 0x88 && lead <= 0x97) return Kind::Word;
    if (lead == 0x98) return trail <= 0x72 ? Kind::Word : Kind::Rare;
    if ((lead >= 0x99 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEA)) return Kind::Rare;
    return Kind::Foreign;
}

// The letters' evidence: characters of Japanese words, and characters that another code page
// seen through CP932 gives.
struct Evidence {
    std::size_t japanese = 0, against = 0;
};

void weigh(std::string_view name, Evidence &evidence) {
    struct Char {
        Kind kind;
        unsigned char trail;
        bool nearHalfWidth;  // next to a half-width katakana byte
    };
    std::vector<Char> run;  // consecutive double-byte characters
    auto endRun = [&] {
        for (const Char &c : run) {
            if (c.kind == Kind::Foreign) {
                ++evidence.against;
            } else if (c.kind == Kind::Neutral) {
                continue;
            } else if (c.nearHalfWidth || (run.size() == 1 && isAsciiLetter(c.trail))) {
                // A kanji beside half-width katakana is KOI8-R's capital before its small
                // letters; a lone one whose second byte is a letter a Western accented letter.
                ++evidence.against;
            } else if (c.kind == Kind::Word || run.size() > 1) {
                ++evidence.japanese;
            }
        }
        run.clear();
    };
    bool afterHalfWidth = false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (isLeadByte(c) && i + 1 < name.size()) {
            const auto trail = static_cast<unsigned char>(name[i + 1]);
            const bool beforeHalfWidth =
                i + 2 < name.size() && isHalfWidthKatakana(static_cast<unsigned char>(name[i + 2]));
            run.push_back({kindOf(c, trail), trail, afterHalfWidth || beforeHalfWidth});
            afterHalfWidth = false;
            ++i;
            continue;
        }
        endRun();
        afterHalfWidth = isHalfWidthKatakana(c);
        if (c >= 0x80 && !afterHalfWidth) ++evidence.against;  // 0x80, 0xA0, 0xFD-0xFF
    }
    endRun();
}

// libuchardet's answer for all the names, one a line.
bool detectorSaysShiftJis(const std::vector<std::string> &names) {
    std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)> detector(uchardet_new(), uchardet_delete);
    if (!detector) return false;
    for (const std::string &name : names) {
        if (isAscii(name)) continue;
        if (uchardet_handle_data(detector.get(), name.data(), name.size()) != 0 ||
            uchardet_handle_data(detector.get(), "\n", 1) != 0)
            return false;
    }
    uchardet_data_end(detector.get());
    return std::string_view(uchardet_get_charset(detector.get())) == "SHIFT_JIS";
}

}  // namespace

std::optional<std::string> cp932ToUtf8(std::string_view bytes) {
    return platform::ConvertText(bytes, "CP932", "UTF-8");
}

std::optional<std::string> utf8ToCp932(std::string_view text) {
    if (!isValidUtf8(text)) return std::nullopt;
    return platform::ConvertText(text, "UTF-8", "CP932");
}

bool readsAsJapanese(const std::vector<std::string> &cp932Names) {
    Evidence evidence;
    for (const std::string &name : cp932Names) {
        if (cp932ToUtf8(name))
            weigh(name, evidence);
        else
            evidence.against += 2;  // no Japanese writer makes it, though a Linux user may
    }
    // Japanese words, with at most one character in three that speaks against them.
    if (evidence.japanese > 2 * evidence.against) return true;
    // Too few letters to tell (half-width katakana alone, single kanji): the detector's
    // statistics over all the names decide, unless the letters speak against Japanese.
    return evidence.japanese >= evidence.against && detectorSaysShiftJis(cp932Names);
}

NameEncoding chooseNameEncoding(const std::vector<std::string> &unmarkedNames) {
    std::vector<std::string> notUtf8;
    for (const std::string &name : unmarkedNames)
        if (!isValidUtf8(name)) notUtf8.push_back(name);
    return !notUtf8.empty() && readsAsJapanese(notUtf8) ? NameEncoding::Cp932 : NameEncoding::Utf8;
}

DecodedName decodeArchiveName(std::string_view bytes, NameEncoding encoding) {
    switch (encoding) {
        case NameEncoding::Bytes: return {std::string(bytes), true};
        case NameEncoding::Cp932:
            if (isValidUtf8(bytes)) return {std::string(bytes), true};
            if (auto converted = cp932ToUtf8(bytes)) return {std::move(*converted), true};
            break;
        case NameEncoding::Utf8:
            if (isValidUtf8(bytes)) return {std::string(bytes), true};
            break;
    }
    return {std::string(bytes), false};
}

std::string slashSeparated(std::string_view path, bool keptBytes) {
    std::string out(path);
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (keptBytes && isLeadByte(static_cast<unsigned char>(out[i])))
            ++i;  // the second byte of a double-byte character is never a separator
        else if (out[i] == '\\')
            out[i] = '/';
    }
    return out;
}

DecodedName decodeArchiveName(std::string_view bytes, bool utf8Flagged) {
    if (utf8Flagged || isValidUtf8(bytes)) return {std::string(bytes), isValidUtf8(bytes)};
    if (auto converted = cp932ToUtf8(bytes)) return {std::move(*converted), true};
    return {std::string(bytes), false};
}

}  // namespace mizuru::plugin
