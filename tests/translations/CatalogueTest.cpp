// The catalogue as mizuru-arc reads it: the language chosen from the locale, the component's
// messages matched with the parts that vary, and every message the component raises known.
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "archives/ArchiverMessages.h"
#include "translations/MessageCatalogue.h"

namespace mizuru::catalogue {
namespace {

// Sets LC_ALL, LC_MESSAGES and LANG for one test and puts them back.
class LocaleScope {
public:
    // Saves each variable before changing it; a null argument removes the variable. The
    // environment belongs to the whole process, so a scope must end before the next test relies on
    // the locale.
    LocaleScope(const char* lcAll, const char* lcMessages, const char* lang) {
        for (int i = 0; i < 3; ++i) {
            const char* old = std::getenv(Names[i]);
            // An empty optional means the variable was not set, which is kept apart from set but
            // empty.
            saved_[i] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        Set(0, lcAll);
        Set(1, lcMessages);
        Set(2, lang);
    }
    ~LocaleScope() {
        // Variables that did not exist before are removed again, not left empty.
        for (int i = 0; i < 3; ++i) Set(i, saved_[i] ? saved_[i]->c_str() : nullptr);
    }

private:
    // The index ties three things together: this order, the slots of saved_ and the Set calls in
    // the constructor.
    static constexpr const char* Names[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    // A null value unsets the variable, while "" sets it to an empty string; the case of empty
    // variables needs that difference. setenv copies the text, so the caller's string need not
    // outlive the call.
    static void Set(int i, const char* value) {
        if (value) {
            ::setenv(Names[i], value, 1);
        } else {
            ::unsetenv(Names[i]);
        }
    }
    std::optional<std::string> saved_[3];
};

TEST(CatalogueTest, LanguageComesFromTheFirstLocaleVariableSet) {
    struct Case {
        // The three inputs in order of precedence, then what UserLanguage and ComponentLanguage
        // must return. The two part ways for de_DE: there is no user language, and the component
        // stays with Japanese.
        const char *lcAll, *lcMessages, *lang, *user, *component;
    } cases[] = {
        {nullptr, nullptr, "en_US.UTF-8", "en", "en"},
        {nullptr, nullptr, "C.UTF-8", "en", "en"},
        {nullptr, nullptr, "C", "en", "en"},
        {nullptr, nullptr, nullptr, "en", "en"},
        {nullptr, nullptr, "ja_JP.UTF-8", "ja", "ja"},
        {nullptr, nullptr, "de_DE.UTF-8", "", "ja"},  // no catalogue: the messages as raised
        {nullptr, "ja_JP.UTF-8", "en_US.UTF-8", "ja", "ja"},
        {"en_GB.UTF-8", "ja_JP.UTF-8", "ja_JP.UTF-8", "en", "en"},
        {"", "", "ja_JP.eucJP", "ja", "ja"},  // empty counts as not set
    };
    for (const Case& c : cases) {
        // Lives for one round of the loop, so each case starts from the original environment.
        LocaleScope scope(c.lcAll, c.lcMessages, c.lang);
        // A std::string must not be built from a null pointer, hence the "(none)".
        SCOPED_TRACE(std::string(c.lang ? c.lang : "(none)"));
        EXPECT_EQ(UserLanguage(), c.user);
        EXPECT_EQ(ComponentLanguage(), c.component);
    }
}

TEST(CatalogueTest, MessagesWithPartsThatVaryAreMatchedAndTranslated) {
    LocaleScope english(nullptr, nullptr, "en_US.UTF-8");
    // A message with two parts that vary: the library's path in front of the infix and the entry
    // point's name between infix and suffix.
    const std::string entry =
        std::string("/usr/lib/mizuru/libcab32.so") + messages::EntryInfix + "CabGetVersion" + messages::EntrySuffix;
    auto match = MatchMessage(entry);
    // ASSERT here and on the count below, because the lines after them read through the match and
    // index its arguments.
    ASSERT_TRUE(match);
    EXPECT_STREQ(match->context, "Component");
    ASSERT_EQ(match->arguments.size(), 2u);
    // The arguments come in the order in which they stand in the message.
    EXPECT_EQ(match->arguments[0], "/usr/lib/mizuru/libcab32.so");
    EXPECT_EQ(match->arguments[1], "CabGetVersion");
    EXPECT_EQ(TranslateMessage(entry), "/usr/lib/mizuru/libcab32.so has no entry point CabGetVersion.");
    // The varying part holds a quote and a colon of its own and must come through whole.
    EXPECT_EQ(TranslateMessage(std::string(messages::UnsafeNamePrefix) + "a\"b: c"),
              "A name with a double quote or a line break cannot be passed to an archiver library: a\"b: c");
    EXPECT_EQ(TranslateMessage("unknown command 'frob'"), "unknown command 'frob'");
    // Not in the catalogue, or only part of a pattern: unchanged.
    EXPECT_EQ(TranslateMessage("Cannot open file \"/x\": No such file"), "Cannot open file \"/x\": No such file");
    // One trailing space is enough to miss the pattern: a message has to match from end to end.
    EXPECT_EQ(TranslateMessage(std::string(messages::CannotDetermineType) + " "),
              std::string(messages::CannotDetermineType) + " ");
}

TEST(CatalogueTest, MissingLibrariesAreNamedAsLinuxNamesThemInBothLanguages) {
    // Pairs each message with the Linux file name its text must contain. Two messages share
    // libzip32j.so: the one for the ZIP libraries together and the one for self-extracting
    // archives.
    const struct {
        const char* message;
        const char* library;
    } libraries[] = {
        {messages::LhaLibraryMissing, "libunlha32.so"},       {messages::CabLibraryMissing, "libcab32.so"},
        {messages::ArjLibraryMissing, "libunarj32j.so"},      {messages::TarLibraryMissing, "libtar32.so"},
        {messages::RarLibraryMissing, "libunrar32.so"},       {messages::BgaLibraryMissing, "libbga32.so"},
        {messages::ZipLibrariesMissing, "libzip32j.so"},      {messages::ZipPackLibraryMissing, "liblmzip32.so"},
        {messages::ZipUnpackLibraryMissing, "libunzip32.so"}, {messages::ZipSfxLibraryMissing, "libzip32j.so"},
    };
    // French has no catalogue, so it stands for the locales that get the message as raised, in
    // Japanese.
    for (const char* locale : {"en_US.UTF-8", "ja_JP.UTF-8", "fr_FR.UTF-8"}) {
        LocaleScope scope(nullptr, nullptr, locale);
        for (const auto& library : libraries) {
            SCOPED_TRACE(std::string(locale) + ": " + library.message);
            const std::string shown = TranslateMessage(library.message);
            EXPECT_NE(shown.find(library.library), std::string::npos) << shown;
            EXPECT_EQ(shown.find(".DLL"), std::string::npos) << shown;
            EXPECT_NE(shown.find("mizuru"), std::string::npos) << "says what to install: " << shown;
            // English only under an English locale; the Japanese text otherwise.
            EXPECT_EQ(shown.find("need") != std::string::npos, std::string(locale).starts_with("en")) << shown;
        }
    }
}

TEST(CatalogueTest, EveryMessageTheComponentRaisesHasAnEnglishText) {
    // This list is kept by hand: a message added to the component is covered only once it is
    // entered here.
    const char* raised[] = {
        messages::CannotDetermineType,    messages::CannotIdentifyType,      messages::PackNotSupported,
        messages::DeleteNotSupported,     messages::UpdateNotSupported,      messages::SfxNotSupported,
        messages::ExtractMemNotSupported, messages::CheckNotSupported,       messages::LhaLibraryMissing,
        messages::CabLibraryMissing,      messages::ArjLibraryMissing,       messages::TarLibraryMissing,
        messages::RarLibraryMissing,      messages::BgaLibraryMissing,       messages::ZipLibrariesMissing,
        messages::ZipPackLibraryMissing,  messages::ZipUnpackLibraryMissing, messages::ZipSfxLibraryMissing,
        messages::ZipWin32StubMissing,    messages::ZipDosStubMissing,       messages::Bz2SfxNotSupported,
        messages::TarSfxStubMissing,
    };
    for (const char* message : raised) {
        auto match = MatchMessage(message);
        ASSERT_TRUE(match) << message;
        // The pattern must be the message itself, so a fixed text is not caught by some wider
        // pattern with varying parts.
        EXPECT_STREQ(match->pattern, message);
        // The language is passed in, so this lookup needs no LocaleScope.
        EXPECT_NE(LookUp("en", "Component", message), nullptr) << message;
    }
}

}  // namespace
}  // namespace mizuru::catalogue
