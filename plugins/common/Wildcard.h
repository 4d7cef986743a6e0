// Wildcard patterns as the archiver libraries read them: '*' any run, '?' one character,
// "*.*" every name (with or without a dot), optionally '[...]' classes (ZIP dialect, where
// "[[]" is a literal '['). Case-sensitive; '?' and classes take one UTF-8 character.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mizuru::plugin {

struct WildcardOptions {
    bool characterClasses = false;  // '[abc]', '[a-z]', '[!x]' / '[^x]'; "[[]" is '['
    bool starMatchesSlash = true;   // false: '*' and '?' stay within one path component
};

bool wildcardMatch(std::string_view pattern, std::string_view name, WildcardOptions options = {});

// True when `text` holds '*' or '?' (or '[' when classes are on).
bool hasWildcard(std::string_view text, WildcardOptions options = {});

// A member name or pattern as a command gives it, with every leading "./" taken off: "./x"
// names the member x. The component passes a name that begins with '@' as "./@name", so that
// no library reads it as a response file; every library must then still find member @name.
std::string memberNameOf(std::string_view name);

// Member patterns; a name matches when any of them does. An empty set matches every name.
// Each pattern is read through memberNameOf.
class WildcardSet {
public:
    WildcardSet() = default;
    WildcardSet(std::vector<std::string> patterns, WildcardOptions options = {});
    // Patterns separated by blanks, quoted as in command texts; null or "" gives the empty set.
    // Throws ArchiverError(MZ_ERROR_COMMAND_NAME) for an unclosed quote.
    static WildcardSet fromText(const char *text, WildcardOptions options = {});

    bool matches(std::string_view name) const;
    bool empty() const noexcept { return patterns_.empty(); }

private:
    std::vector<std::string> patterns_;
    WildcardOptions options_;
};

}  // namespace mizuru::plugin
