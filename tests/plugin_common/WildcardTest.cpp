/*
 * Checks pattern matching on member names: single patterns under three option sets, the removal of
 * a leading "./", and sets built from a list or from text. A set matches when one of its patterns
 * does.
 */
#include <gtest/gtest.h>

#include "plugins/common/Wildcard.h"

using namespace mizuru::plugin;

TEST(Wildcard, MatchTable) {
    // As the table shows, '*' crosses '/' under plain but not under component, and bracket classes
    // work under zip while plain takes '[' literally.
    const WildcardOptions plain{};
    const WildcardOptions zip{true, true};
    const WildcardOptions component{false, false};
    struct Case {
        const char *pattern;
        const char *name;
        WildcardOptions options;
        bool expected;
    } cases[] = {
        {"*.*", "README", plain, true},  // with or without a dot
        {"*.*", "a.b.c", plain, true},
        {"*.*", "", plain, true},
        {"*", "sub/a.txt", plain, true},
        {"*.txt", "sub/a.txt", component, false},  // '*' stays in one component
        {"sub/*.txt", "sub/a.txt", component, true},
        {"?.txt", "a.txt", plain, true},
        {"?.txt", "ab.txt", plain, false},
        {"?.txt", "\xE3\x81\x82.txt", plain, true},  // one UTF-8 character
        {"*.TXT", "a.txt", plain, false},            // case-sensitive
        {"a*b*c", "aXbYbZc", plain, true},
        {"a*b*c", "aXbYbZ", plain, false},
        {"[[]1]/b.txt", "[1]/b.txt", zip, true},  // "[[]" is a literal '['
        {"[[]1]/b.txt", "[1]/b.txt", plain, false},
        {"[a-c]x", "bx", zip, true},
        {"[!a-c]x", "bx", zip, false},
        {"[a", "[a", zip, true},  // an unclosed class is literal
        {"", "", plain, true},
        {"", "a", plain, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(wildcardMatch(c.pattern, c.name, c.options), c.expected) << c.pattern << " vs " << c.name;
}

// "./@notes.txt" names member @notes.txt: the component passes such names with "./" in front.
TEST(Wildcard, ALeadingDotSlashNamesTheSameMember) {
    EXPECT_EQ(memberNameOf("./@notes.txt"), "@notes.txt");
    EXPECT_EQ(memberNameOf("././sub/a.txt"), "sub/a.txt");
    EXPECT_EQ(memberNameOf(".profile"), ".profile");
    // The "./" is stripped from the patterns when the set is built, not from the names tested,
    // hence the last expectation fails to match.
    const WildcardSet set({"./@notes.txt", "./-x*"});
    EXPECT_TRUE(set.matches("@notes.txt"));
    EXPECT_TRUE(set.matches("-xyz"));
    EXPECT_FALSE(set.matches("./@notes.txt"));
}

TEST(Wildcard, SetFromTextMatchesAnyPattern) {
    // Blanks separate patterns and quotes keep one together: split at its blank, "my *.h" would
    // yield "*.h" and match "a.h".
    const WildcardSet set = WildcardSet::fromText("*.c  \"my *.h\"");
    EXPECT_TRUE(set.matches("x.c"));
    EXPECT_TRUE(set.matches("my a.h"));
    EXPECT_FALSE(set.matches("a.h"));
    // Null or empty text means no restriction.
    EXPECT_TRUE(WildcardSet::fromText(nullptr).matches("anything"));
    EXPECT_TRUE(WildcardSet::fromText("").matches("anything"));
}
