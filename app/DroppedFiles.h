// The local files named by a dropped text/uri-list.
//
// Linux file names are bytes, not text: a name need not be valid UTF-8. The paths are
// therefore decoded from the raw list bytes here, percent-escape by percent-escape, so that
// every byte of a name reaches the archive component unchanged (a text decoder would replace
// invalid bytes and name another file).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mizuru::app {

// The paths of the local file: URIs of a text/uri-list (RFC 2483: one URI a line, lines
// ended by CR LF or LF, '#' lines are comments), in list order. A URI is local when its host
// is empty, "localhost" or this machine's host name. Every other entry (other schemes, other
// hosts, relative or malformed URIs, names that would hold a NUL byte) is ignored.
std::vector<std::string> LocalPathsFromUriList(std::string_view uriList);

// The bytes a URI path stands for: each %XX becomes the byte 0xXX; a '%' that does not start
// a valid escape stays as it is.
std::string PercentDecode(std::string_view text);

}  // namespace mizuru::app
