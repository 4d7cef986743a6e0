// The translations of the messages both front ends print, free of Qt so that mizuru-arc can
// use them. The .ts files in this folder are the one catalogue: the window loads them compiled
// to .qm through QTranslator; a build step compiles the same files into a table for
// mizuru-arc (MessageTable.cpp in the build tree).
//
// The component raises fixed Japanese messages, some with a part that varies (a path, an
// entry name). A message is matched against the patterns of MessagePatterns.cpp, where %1, %2
// stand for those parts, and its translation is the pattern's, with the parts put back.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mizuru::catalogue {

// The language of the user's messages, from LC_ALL, LC_MESSAGES and LANG, the first one set:
// "en" for an English locale and for C and POSIX (with or without a character set), "ja" for a
// Japanese one, "" for any other. Nothing set counts as C.
std::string UserLanguage();

// The language the component's messages are shown in: the user's, or Japanese when the
// user's language has no catalogue (the messages are Japanese as raised).
std::string ComponentLanguage();

// A message recognised as one of the catalogue's patterns, and the parts that vary.
struct TMessageMatch {
    const char* context;  // the catalogue context: "Component" or "mizuru-arc"
    const char* pattern;  // the source text, with %1, %2... for the parts
    std::vector<std::string> arguments;
};
std::optional<TMessageMatch> MatchMessage(std::string_view message);

// The pattern with %1, %2... replaced by the arguments (a placeholder without an argument
// stays as it is).
std::string Substitute(std::string_view pattern, const std::vector<std::string>& arguments);

// The catalogue's translation of `source` in `context` into `language`; nullptr when there is
// none (the source text then stands).
const char* LookUp(std::string_view language, std::string_view context, std::string_view source);

// A message the way mizuru-arc prints it: translated into ComponentLanguage() for the
// component's messages and into UserLanguage() for mizuru-arc's own, unchanged when it is not
// in the catalogue or has no translation there.
std::string TranslateMessage(std::string_view message);

}  // namespace mizuru::catalogue
