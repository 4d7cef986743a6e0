/*
 * Turns the raw bytes of a dropped URI list into absolute local paths. The list is cut into lines,
 * each line is checked for scheme and host, and only the path part that remains is
 * percent-decoded. An entry that fails a check yields an empty path, which the list loop drops, so
 * one bad entry doesn't stop the others. No state is kept between calls.
 */
#include "app/DroppedFiles.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>

namespace mizuru::app {
namespace {

// The -1 for a character that is no hex digit is what lets PercentDecode tell a real escape from a
// stray '%'.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // The casts matter: std::tolower is undefined for negative values, which a plain char
        // above 0x7F can be.
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

bool IsThisMachine(std::string_view host) {
    if (host.empty() || EqualsIgnoringCase(host, "localhost")) return true;
    // Zero-filled and one byte longer than the size passed on, so the name stays terminated even
    // if it is cut short.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return false;
    return EqualsIgnoringCase(host, name);
}

// The path of one file: URI, or empty when the URI names no local file.
std::string LocalPathOf(std::string_view uri) {
    constexpr std::string_view scheme = "file:";
    if (uri.size() <= scheme.size() || !EqualsIgnoringCase(uri.substr(0, scheme.size()), scheme))
        return {};
    std::string_view rest = uri.substr(scheme.size());
    if (rest.starts_with("//")) {
        // file://host/path: the authority ends at the next '/'.
        rest.remove_prefix(2);
        std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos || !IsThisMachine(rest.substr(0, slash))) return {};
        // The slash itself stays, as it begins the path: "//localhost/tmp/a" leaves "/tmp/a".
        rest.remove_prefix(slash);
    }
    // file:/path (no authority) is accepted too; anything not absolute is not a local path.
    if (!rest.starts_with('/')) return {};
    std::string path = PercentDecode(rest);
    // Checked after decoding, because "%00" becomes a NUL byte only then.
    if (path.find('\0') != std::string::npos) return {};
    return path;
}

}  // namespace

std::string PercentDecode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: in "%41" the last index is 2, below the size 3,
        // and the byte is 0x41; "%4" is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else {
            bytes.push_back(text[i]);
        }
    }
    return bytes;
}

std::vector<std::string> LocalPathsFromUriList(std::string_view uriList) {
    std::vector<std::string> paths;
    while (!uriList.empty()) {
        std::size_t end = uriList.find('\n');
        std::string_view line = uriList.substr(0, end);
        // The last line may lack a line end; npos + 1 would wrap to 0, remove nothing and loop
        // forever.
        uriList.remove_prefix(end == std::string_view::npos ? uriList.size() : end + 1);
        // Some producers end the list with a NUL; a URI never holds one.
        line = line.substr(0, line.find('\0'));
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (line.empty() || line.front() == '#') continue;
        std::string path = LocalPathOf(line);
        if (!path.empty()) paths.push_back(std::move(path));
    }
    return paths;
}

}  // namespace mizuru::app
