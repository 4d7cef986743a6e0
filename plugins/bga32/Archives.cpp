// What the reading and the writing commands share: recognising an archive, the method of new
// members, member patterns and the listing record.
#include <sys/stat.h>

#include "mizuru/arcapi.h"
#include "plugins/bga/HeaderCodec.h"
#include "plugins/bga32/Operations.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/FileSystem.h"

namespace mizuru::bga32 {

using plugin::ArchiverError;

namespace {

// The suffix must be given in lower case, since only the text is folded. Folding covers A to Z
// alone and so does not depend on the locale.
bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    text.remove_prefix(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

}  // namespace

bool hasBgaExtension(std::string_view path) {
    return endsWithIgnoringCase(path, ".gza") || endsWithIgnoringCase(path, ".bza");
}

// Returns normally only for an archive. An empty file has no content to examine, so its extension
// decides: an empty regular file named new.gza passes, new.txt does not.
void requireArchive(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw ArchiverError(MZ_ERROR_NOT_FIND_ARC_FILE, plugin::errnoMessage("cannot open the archive", path, errno));
    // The format has no archive header and a member header only a byte sum: without this test
    // any file that happens to begin with a matching sum would count as an archive of damaged
    // members, and the component's probe would claim it.
    const bool recognised =
        st.st_size == 0 ? S_ISREG(st.st_mode) && hasBgaExtension(path) : bga::looksLikeArchive(path);
    if (!recognised) throw ArchiverError(MZ_ERROR_NOT_ARC_FILE, path + ": not a BGA archive");
}

std::unique_ptr<bga::ArchiveReader> openArchive(const std::string &path, bga::ReadMode mode) {
    // Comes first, so that a missing or foreign file is reported with its own error code before
    // the reader is built.
    requireArchive(path);
    return std::make_unique<bga::ArchiveReader>(path, bga::findArchiveStart(path), mode);
}

// The first member with a known method outweighs the extension: adding to a .bza archive whose
// first such member is gzip yields gzip. The extension counts when there is no existing archive or
// none of its members has a known method.
bga::Method methodForNewMembers(const std::string &archive, const bga::ArchiveReader *existing) {
    if (existing)
        for (const bga::Member &member : existing->members())
            if (member.method) return *member.method;
    return endsWithIgnoringCase(archive, ".bza") ? bga::Method::Bzip2 : bga::Method::Gzip;
}

plugin::WildcardSet memberPatternsOf(const BgaRequest &request) {
    std::vector<std::string> patterns = request.names;
    for (std::string &pattern : patterns)
        for (char &c : pattern)
            if (c == '\\') c = '/';
    return plugin::WildcardSet(std::move(patterns));
}

bool memberMatches(const plugin::WildcardSet &patterns, const bga::Member &member) {
    if (patterns.matches(member.name)) return true;
    // A directory's name ends with '/', so it is tried again without it; the pattern docs then
    // also matches the member docs/.
    return member.isDirectory && !member.name.empty() &&
           patterns.matches(std::string_view(member.name).substr(0, member.name.size() - 1));
}

plugin::MemberInfo memberInfoOf(const bga::Member &member) {
    plugin::MemberInfo info;
    // Falls back to the stored bytes so that a member without a decoded name can still show
    // something.
    info.name = member.name.empty() ? member.nameBytes() : member.name;
    info.originalSize = member.originalSize;
    info.compressedSize = member.compressedSize;
    // 0 also stands for a check value that was not read, as with stored members, so it does not
    // prove a CRC of 0.
    info.crc = member.payloadCrc.value_or(0);
    // A problem takes precedence over the name warning, as there is room for one code only.
    info.flag = member.problem         ? static_cast<uint32_t>(member.problem->code())
                : member.nameConverted ? 0u
                                       : static_cast<uint32_t>(MZ_WARNING_NAME_CONVERSION);
    info.osType = MZ_OSTYPE_WINDOWS;
    info.modified = member.modified();
    info.dosAttributes = member.attributes & (plugin::kDosReadOnly | plugin::kDosHidden | plugin::kDosSystem |
                                              plugin::kDosDirectory | plugin::kDosArchive);
    // Set from isDirectory, so the listing shows a directory even if the header's attributes lack
    // the bit.
    if (member.isDirectory) info.dosAttributes |= plugin::kDosDirectory;
    // Directories and members with an unknown tag show the tag itself, even when their data is
    // stored.
    info.method = member.stored && member.method && !member.isDirectory ? "stored" : member.methodText();
    return info;
}

}  // namespace mizuru::bga32
