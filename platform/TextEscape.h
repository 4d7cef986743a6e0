// Showing text that comes from outside (member names of an archive) on one line of a listing
// or a message, so that it cannot break the line or steer the terminal.
#pragma once

#include <string>
#include <string_view>

namespace mizuru::platform {

// The text with every control character escaped: line feed, carriage return and tab as \n, \r
// and \t, every other byte of a C0 control, DEL or a C1 control (U+0080..U+009F, two bytes in
// UTF-8) as \xNN, and so is every byte that is not part of valid UTF-8 (a terminal may read
// a lone 0x9B as a control). Everything else, backslashes included, is kept as it is.
std::string EscapeControlCharacters(std::string_view text);

}  // namespace mizuru::platform
