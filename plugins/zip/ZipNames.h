// Member names read as characters. A name marked as Unicode wins (the UTF-8 flag, or Info-ZIP's
// Unicode Path field 0x7075 whose CRC matches the name as stored); the unmarked names are read
// one way for the whole archive, chosen by who made it:
// - all of them UTF-8 text: UTF-8 (as Unix and macOS tools write them without the flag);
// - all from MS-DOS or Windows, all valid CP932 and reading as Japanese: CP932 (Japanese
//   Windows archivers);
// - else CP437 (what PKZIP read) for names from any host but Unix; a Unix name that is no UTF-8
//   text is the bytes of a file name and stays as it is, marked as not converted.
#pragma once

#include <string>
#include <vector>

#include "plugins/common/NameConversion.h"

namespace mizuru::zip::detail {

struct CentralEntry;

// The names of the entries, in their order.
std::vector<plugin::DecodedName> decodeMemberNames(const std::vector<CentralEntry> &entries);

// Whether CP932 names, converted to UTF-8 and put together, read as Japanese: most of their
// characters beyond ASCII are kana or kanji that stand beside another such character. A CP437
// name read as CP932 turns each accented letter and the letter after it into one character that
// stands alone between Latin letters ("château" becomes "ch", a katakana, "eau").
bool readsAsJapanese(const std::string &utf8);

}  // namespace mizuru::zip::detail
