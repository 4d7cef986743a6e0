/*
 * Converts member names in both directions between the cabinet's bytes and the system's UTF-8.
 * Reading takes two passes over the members, because one encoding is chosen from the unflagged
 * names together before any is decoded. Writing rebuilds the name component by component and
 * throws where no acceptable name results.
 */
#include "plugins/cab/CabNames.h"

#include "plugins/cab/CabTypes.h"
#include "plugins/common/NameConversion.h"

namespace mizuru::cab {

DecodedName decodeStoredName(std::string_view stored, bool utf8Flag, plugin::NameEncoding unflagged) {
    plugin::DecodedName decoded = plugin::decodeArchiveName(stored, utf8Flag ? plugin::NameEncoding::Utf8 : unflagged);
    return {plugin::slashSeparated(decoded.text, !decoded.converted), decoded.converted};
}

void decodeMemberNames(std::vector<Member> &members) {
    std::vector<std::string> unflagged;
    // Flagged names are left out, as their encoding is already known and must not sway the choice.
    for (const Member &member : members)
        if (!(member.attributes & kAttrUtf8Name)) unflagged.push_back(member.storedName);
    const plugin::NameEncoding encoding = plugin::chooseNameEncoding(unflagged);
    for (Member &member : members) {
        DecodedName decoded = decodeStoredName(member.storedName, member.attributes & kAttrUtf8Name, encoding);
        member.name = std::move(decoded.utf8);
        member.nameConverted = decoded.converted;
    }
}

std::string encodeMemberName(std::string_view utf8) {
    std::string stored;
    std::size_t start = 0;
    // The <= gives an empty name one pass and "a/" a second one; both yield an empty part, which
    // is dropped.
    while (start <= utf8.size()) {
        // A backslash splits too, so "a\..\b" is refused just like "a/../b".
        std::size_t end = utf8.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = utf8.size();
        const std::string_view part = utf8.substr(start, end - start);
        if (part == "..") throw ArchiverError(MZ_ERROR_UNSAFE_PATH, "member name leads upward: " + std::string(utf8));
        if (!part.empty() && part != ".") {
            if (!stored.empty()) stored += '\\';
            stored += part;
        }
        start = end + 1;
    }
    if (stored.empty()) throw ArchiverError(MZ_ERROR_NOT_FILENAME, "empty member name: '" + std::string(utf8) + "'");
    // Counts bytes, not characters: 100 characters of three bytes each are too long.
    if (stored.size() > kMaxNameBytes)
        throw ArchiverError(MZ_ERROR_LONG_FILE_NAME, "member name longer than 255 bytes: " + std::string(utf8));
    return stored;
}

}  // namespace mizuru::cab
