// The three command dialects the ZIP libraries read, as switch tables, and the name rules that
// go with them (README.md beside this file documents every switch).
//
// - ZIP32J (the Zip entry of libzip32j and liblmzip32): no command word for packing, -d
//   deletes, -f freshens, "-A <exe>" adjusts a self-extracting archive. Names are patterns in
//   which '[' opens a character class, so a literal '[' arrives as "[[]".
// - LMZIP (the Zip entry of liblmzip32 with the command -ru): names are literal and relative to
//   the current directory.
// - UNZIP32 (the UnZip/Unzip entry and ExtractMem): -x extracts; names are member patterns with
//   character classes.
#pragma once

#include <string>
#include <vector>

#include "plugins/common/CommandText.h"
#include "plugins/common/Wildcard.h"

namespace mizuru::zip32 {

const plugin::CommandSyntax &zip32jSyntax();
// ZIP32J's switches plus the command -ru.
const plugin::CommandSyntax &lmzipSyntax();
const plugin::CommandSyntax &unzip32Syntax();

// Member and file patterns of the ZIP32J and UNZIP32 dialects.
constexpr plugin::WildcardOptions kZipPatterns{true, true};

// A ZIP32J file pattern as the file collector reads it: each character class becomes '?', and
// "[[]" becomes a literal '['. The collector's finds are then checked against the original
// pattern with zipPatternMatches.
std::string collectorMask(const std::string &pattern);
bool zipPatternMatches(const std::string &pattern, const std::string &relativeName);
// Whether a ZIP32J pattern names one file (no '*', '?' or class other than "[[]").
bool isLiteralPattern(const std::string &pattern);
// The file a literal ZIP32J pattern names ("[[]" read as '[').
std::string literalName(const std::string &pattern);

}  // namespace mizuru::zip32
