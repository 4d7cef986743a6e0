// Every message mizuru-arc writes in its own words, in one place so that a catalogue can
// translate them: each text is a key as it stands, "{}" marks where a value goes (in order).
// The help text is UsageText() in CommandLine.cpp. Messages of the component and the libraries
// come with their own texts.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

namespace mizuru::cli::text {

// Usage errors.
inline constexpr const char* NoCommand = "no command given";
inline constexpr const char* UnknownCommand = "unknown command {}";
inline constexpr const char* UnknownOption = "unknown option {}";
inline constexpr const char* OptionNeedsValue = "{} needs a value";
inline constexpr const char* NoArchive = "no archive given";
inline constexpr const char* CatTakesOneName = "cat takes exactly one member name";
inline constexpr const char* NoNamesAllowed = "this command takes no names after the archive: {}";
inline constexpr const char* OutputSizeNotNumber = "--output-size takes a number of bytes, not {}";
inline constexpr const char* ModeNotNumber = "--mode takes a number, not {}";
inline constexpr const char* OnlyForCommand = "{} is an option of {} only";
inline constexpr const char* UnknownType =
    "unknown archive type {} (lha zip cab arj tar tgz bz2 rar bga auto)";
inline constexpr const char* OptionNotAssignment = "-o takes NAME=VALUE, not {}";
inline constexpr const char* UnknownOptionName = "unknown option name {}";
inline constexpr const char* OptionNumberRange =
    "option {} takes a number from -128 to 127, not {}";
inline constexpr const char* OptionTakesPattern = "option {} takes a pattern";
inline constexpr const char* PackFilterValue =
    "option PackFilter takes archiver or component, not {}";
inline constexpr const char* ResFileUsageWord =
    "option ResFileUsage takes pack, unpack, remove and update, not {}";
inline constexpr const char* ResFileUsageEmptyWord =
    "option ResFileUsage: empty word after a comma";
inline constexpr const char* ShortUsage =
    "usage: mizuru-arc COMMAND [OPTIONS] ARCHIVE [NAME...]\n"
    "commands: pack extract delete update sfx list check test cat type\n"
    "Try 'mizuru-arc --help' for more.";

// Results of a command.
inline constexpr const char* LibraryReturned = "the library returned {} (0x{})";
inline constexpr const char* LibraryReturnedWithMessage = "the library returned {} (0x{}): {}";
inline constexpr const char* CannotOpenArchive = "cannot open {} as an archive";
inline constexpr const char* ListingEndsWithError = "the listing ends with error {} (0x{})";
inline constexpr const char* ListingEndsWithWarning = "the listing ends with warning {} (0x{})";
inline constexpr const char* CheckPassed = "ok";
inline constexpr const char* CheckFailed = "bad";

// A command the ARJ back-end hands to the LHA library, which refuses an ARJ archive: said in
// our words before the library's own.
inline constexpr const char* ArjCannotSfx = "ARJ archives cannot be made self-extracting";
inline constexpr const char* ArjCannotPack = "files cannot be added to an ARJ archive";
inline constexpr const char* ArjCannotDelete = "members cannot be deleted from an ARJ archive";
inline constexpr const char* ArjCannotUpdate = "an ARJ archive cannot be updated";

// --version.
inline constexpr const char* VersionLine = "mizuru-arc {}";
inline constexpr const char* LibrariesHeading = "archiver libraries:";
inline constexpr const char* LibraryNotFound = "not found";

// Progress on a terminal.
inline constexpr const char* ProgressListing = "listing: {} files, {}";
inline constexpr const char* ProgressOfTotal = "{} of {}";
inline constexpr const char* ProgressLeft = "{} left";

// `text` with each "{}" replaced by the next of `values`.
std::string Fill(std::string_view text, std::initializer_list<std::string_view> values);

}  // namespace mizuru::cli::text

namespace mizuru::cli {

// The one way mizuru-arc reports an error: "mizuru-arc: " and the message on its own line.
void ReportError(std::FILE* err, std::string_view message);

}  // namespace mizuru::cli
