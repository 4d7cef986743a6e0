/*
 * Turns a finished message back into the pattern that could have produced it, then finds that
 * pattern's translation and puts the varying parts back. TranslateMessage drives this:
 * MatchMessage tries the patterns in order, the matched context decides which language function is
 * asked, LookUp searches the table by pattern, and Substitute fills the result. A step that finds
 * nothing leaves the message as it came. The language is read from the environment on each call,
 * so nothing is cached here.
 */
#include "translations/MessageCatalogue.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "translations/MessagePatterns.h"
#include "translations/MessageTable.h"

namespace mizuru::catalogue {
namespace {

// The literal pieces of a pattern and the argument number after each (0 after the last).
struct TPiece {
    std::string_view text;
    int argument;
};

// Cuts at % followed by 1 to 9, so "%1 needs a value" gives {"", 1} and {" needs a value", 0}.
// Only one digit counts: "%12" is placeholder 1 and then the literal "2". The pieces are views
// into the pattern, which must outlive them.
std::vector<TPiece> Pieces(std::string_view pattern) {
    std::vector<TPiece> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i + 1 < pattern.size(); ++i) {
        if (pattern[i] == '%' && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
            pieces.push_back({pattern.substr(start, i - start), pattern[i + 1] - '0'});
            start = i + 2;
            ++i;
        }
    }
    pieces.push_back({pattern.substr(start), 0});
    return pieces;
}

// The parts of `message` that the pattern's placeholders stand for, when it has the pattern's
// shape. Each placeholder takes the text up to the first occurrence of the literal after it;
// the last literal ends the message.
std::optional<std::vector<std::string>> Match(std::string_view pattern, std::string_view message) {
    std::vector<TPiece> pieces = Pieces(pattern);
    if (!message.starts_with(pieces.front().text)) return std::nullopt;
    std::size_t at = pieces.front().text.size();
    std::vector<std::string> arguments(9);
    int highest = 0;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        const std::string_view next = pieces[i + 1].text;
        const bool last = i + 2 == pieces.size();
        std::size_t end;
        if (last) {
            // The size test keeps the ending from overlapping text already consumed: for "a%1a"
            // and the message "a", at is 1 and 1 < 2 rejects it, where end - at would otherwise
            // wrap around.
            if (message.size() < at + next.size() || !message.ends_with(next)) return std::nullopt;
            end = message.size() - next.size();
        } else {
            end = message.find(next, at);
            if (end == std::string_view::npos) return std::nullopt;
        }
        const int number = pieces[i].argument;
        arguments[number - 1] = std::string(message.substr(at, end - at));
        highest = std::max(highest, number);
        at = end + next.size();
    }
    // Without placeholders the loop never runs and only the prefix has been compared, so trailing
    // text must be ruled out here.
    if (pieces.size() == 1 && message.size() != at) return std::nullopt;
    arguments.resize(highest);
    return arguments;
}

// The language a locale name stands for.
std::string LanguageOf(std::string_view locale) {
    if (locale == "C" || locale == "POSIX" || locale.starts_with("C.") || locale.starts_with("en"))
        return "en";
    if (locale.starts_with("ja")) return "ja";
    return "";
}

}  // namespace

std::string UserLanguage() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        // An empty variable counts as unset, but the first non-empty one decides even when its
        // language is unknown: LC_ALL=de_DE gives "" whatever LANG holds.
        if (value && *value) return LanguageOf(value);
    }
    return "en";
}

std::string ComponentLanguage() {
    std::string language = UserLanguage();
    return language.empty() ? "ja" : language;
}

std::optional<TMessageMatch> MatchMessage(std::string_view message) {
    for (const TMessagePattern& pattern : MessagePatterns()) {
        if (auto arguments = Match(pattern.text, message))
            return TMessageMatch{pattern.context, pattern.text, std::move(*arguments)};
    }
    return std::nullopt;
}

std::string Substitute(std::string_view pattern, const std::vector<std::string>& arguments) {
    std::string text;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' &&
            pattern[i + 1] <= '9') {
            const std::size_t number = static_cast<std::size_t>(pattern[i + 1] - '0');
            // A number beyond the arguments falls through, and the % and then its digit are copied
            // as plain text. Inserted arguments are not scanned again, so a "%2" inside a file
            // name survives.
            if (number <= arguments.size()) {
                text += arguments[number - 1];
                ++i;
                continue;
            }
        }
        text += pattern[i];
    }
    return text;
}

const char* LookUp(std::string_view language, std::string_view context, std::string_view source) {
    for (const TTableEntry& entry : TranslationTable()) {
        if (language == entry.language && context == entry.context && source == entry.source)
            return entry.translation;
    }
    return nullptr;
}

std::string TranslateMessage(std::string_view message) {
    std::optional<TMessageMatch> match = MatchMessage(message);
    if (!match) return std::string(message);
    // The context is a C string, so strcmp compares its text where == would compare addresses.
    const std::string language =
        std::strcmp(match->context, "Component") == 0 ? ComponentLanguage() : UserLanguage();
    const char* translation = LookUp(language, match->context, match->pattern);
    if (!translation) return std::string(message);
    return Substitute(translation, match->arguments);
}

}  // namespace mizuru::catalogue
