/*
 * Matches names against wildcard patterns by compiling the pattern into elements and running them
 * over the name's characters. Both texts are split into UTF-8 characters first, so one element
 * step takes a whole character. The matcher keeps a row of reachable positions instead of
 * backtracking, so its work grows with elements times characters even for many stars. WildcardSet
 * holds normalised patterns with one set of options and tries them in turn.
 */
#include "plugins/common/Wildcard.h"

#include <cstdint>

#include "plugins/common/CommandText.h"
#include "plugins/common/Utf8.h"

namespace mizuru::plugin {
namespace {

// Expects one piece from splitCharacters, never an empty one. A single byte is its own value,
// whether ASCII or a byte outside any valid sequence.
uint32_t decodeCharacter(std::string_view ch) {
    const auto b0 = static_cast<unsigned char>(ch[0]);
    if (ch.size() == 1) return b0;
    // The shift leaves just the lead byte's payload bits. For the bytes C3 A9 the mask is 0x1F,
    // which gives 3; then 3 << 6 joined with 0x29 makes 0xE9.
    uint32_t value = b0 & (0xFF >> (ch.size() + 1));
    for (std::size_t i = 1; i < ch.size(); ++i) value = (value << 6) | (static_cast<unsigned char>(ch[i]) & 0x3F);
    return value;
}

// The pieces are views into `text`, which must outlive them; the literals in compiled elements
// point into the pattern the same way.
std::vector<std::string_view> splitCharacters(std::string_view text) {
    std::vector<std::string_view> chars;
    while (!text.empty()) {
        const std::size_t length = utf8SequenceLength(text);
        chars.push_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return chars;
}

struct Element {
    enum Kind { Literal, AnyOne, AnyRun, Class } kind;
    std::string_view literal;                           // Literal
    std::vector<std::pair<uint32_t, uint32_t>> ranges;  // Class
    bool negated = false;                               // Class
};

std::vector<Element> compile(std::string_view pattern, const WildcardOptions &options) {
    // "*.*" at the end means "*": every name, with or without a dot.
    std::string_view body = pattern;
    if (body.ends_with("*.*")) body.remove_suffix(2);  // keep the first '*'
    const std::vector<std::string_view> chars = splitCharacters(body);
    std::vector<Element> elements;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (chars[i] == "*") {
            // Adjacent stars collapse into one run, since a second would match nothing more.
            if (elements.empty() || elements.back().kind != Element::AnyRun)
                elements.push_back({Element::AnyRun, {}, {}, false});
        } else if (chars[i] == "?") {
            elements.push_back({Element::AnyOne, {}, {}, false});
        } else if (chars[i] == "[" && options.characterClasses) {
            Element cls{Element::Class, {}, {}, false};
            std::size_t j = i + 1;
            if (j < chars.size() && (chars[j] == "!" || chars[j] == "^")) {
                cls.negated = true;
                ++j;
            }
            // A ']' in first place, also after the negation sign, is a member of the class and
            // does not close it: "[]a]" takes ']' or 'a'.
            bool first = true, closed = false;
            for (; j < chars.size(); ++j) {
                if (chars[j] == "]" && !first) {
                    closed = true;
                    break;
                }
                first = false;
                uint32_t low = decodeCharacter(chars[j]), high = low;
                // A dash makes a range only with a character other than ']' after it, so "[a-]"
                // holds 'a' and '-'. Stepping by two leaves j on the upper end, and the loop then
                // moves past it.
                if (j + 2 < chars.size() && chars[j + 1] == "-" && chars[j + 2] != "]") {
                    high = decodeCharacter(chars[j + 2]);
                    j += 2;
                }
                cls.ranges.emplace_back(low, high);
            }
            if (closed) {
                elements.push_back(std::move(cls));
                i = j;
            } else {
                // Since i stays on the '[', the characters after it are compiled in their own
                // right: "[ab" becomes three literals.
                elements.push_back({Element::Literal, chars[i], {}, false});  // lone '['
            }
        } else {
            elements.push_back({Element::Literal, chars[i], {}, false});
        }
    }
    return elements;
}

bool matchesOne(const Element &element, std::string_view ch, const WildcardOptions &options) {
    switch (element.kind) {
        case Element::Literal: return element.literal == ch;
        case Element::AnyOne: return options.starMatchesSlash || ch != "/";
        case Element::Class: {
            // Tested ahead of the negation; otherwise "[!a]" would accept a slash and leave the
            // path component.
            if (ch == "/" && !options.starMatchesSlash) return false;
            const uint32_t value = decodeCharacter(ch);
            bool inside = false;
            for (auto [low, high] : element.ranges)
                if (value >= low && value <= high) inside = true;
            return inside != element.negated;
        }
        case Element::AnyRun: break;
    }
    return false;
}

}  // namespace

bool wildcardMatch(std::string_view pattern, std::string_view name, WildcardOptions options) {
    const std::vector<Element> elements = compile(pattern, options);
    const std::vector<std::string_view> chars = splitCharacters(name);
    // matched[j]: the elements so far match the first j characters of the name.
    std::vector<char> matched(chars.size() + 1, 0), next(chars.size() + 1, 0);
    // Before any element only the empty prefix is matched. For "a*" against "abc", the 'a' leaves
    // position 1 set, the star sets 1, 2 and 3, and position 3 is the answer.
    matched[0] = 1;
    for (const Element &element : elements) {
        std::fill(next.begin(), next.end(), 0);
        if (element.kind == Element::AnyRun) {
            // A run may be empty, which keeps a position already matched, or take one more
            // character after a position set in this same row. That is why j must go upwards.
            for (std::size_t j = 0; j <= chars.size(); ++j) {
                if (matched[j])
                    next[j] = 1;
                else if (j > 0 && next[j - 1] && (options.starMatchesSlash || chars[j - 1] != "/"))
                    next[j] = 1;
            }
        } else {
            // These elements take exactly one character, so position 0 stays cleared by the fill
            // above.
            for (std::size_t j = 1; j <= chars.size(); ++j)
                next[j] = matched[j - 1] && matchesOne(element, chars[j - 1], options);
        }
        matched.swap(next);
    }
    return matched[chars.size()] != 0;
}

bool hasWildcard(std::string_view text, WildcardOptions options) {
    return text.find_first_of(options.characterClasses ? "*?[" : "*?") != std::string_view::npos;
}

std::string memberNameOf(std::string_view name) {
    while (name.starts_with("./")) name.remove_prefix(2);
    return std::string(name);
}

WildcardSet::WildcardSet(std::vector<std::string> patterns, WildcardOptions options)
    : patterns_(std::move(patterns)), options_(options) {
    // Stripped once here; matches() compares the name as it is given, so a caller with "./x" must
    // strip that itself.
    for (std::string &pattern : patterns_) pattern = memberNameOf(pattern);
}

WildcardSet WildcardSet::fromText(const char *text, WildcardOptions options) {
    if (text == nullptr) return WildcardSet({}, options);
    return WildcardSet(tokenizeCommand(text), options);
}

bool WildcardSet::matches(std::string_view name) const {
    if (patterns_.empty()) return true;
    for (const std::string &pattern : patterns_)
        if (wildcardMatch(pattern, name, options_)) return true;
    return false;
}

}  // namespace mizuru::plugin
