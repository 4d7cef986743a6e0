/*
 * Describes the entry an ArchiveReader stands on as a MemberInfo, and decides whether patterns
 * select a member's name. The kind is settled first, because the trailing slash, the attributes
 * and the link target all depend on it. The functions keep no state of their own, so a result
 * belongs to the reader's entry at the time of the call.
 */
#include "plugins/libarchive/CurrentMember.h"

#include <string_view>

#include "plugins/common/FileSystem.h"

namespace mizuru::libarchive {

using plugin::MemberInfo;

namespace {

// Stops at one character, so that "/" stays "/" and does not become empty.
std::string withoutTrailingSlash(std::string name) {
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    return name;
}

// "dir/x" for "./dir/x": tar's listing of "." names every member so.
std::string_view withoutDotPrefix(std::string_view name) {
    while (name.starts_with("./")) name.remove_prefix(2);
    return name;
}

// The short method name a listing shows for the archive's compression.
std::string methodOf(const ArchiveReader &reader) {
    const std::string compression = reader.compressionName();
    const int format = archive_format(reader.handle()) & ARCHIVE_FORMAT_BASE_MASK;
    // RAR packs its members inside the format, so no outer compression is reported and the format
    // has to tell it from a plain tar.
    if (compression.empty()) return format == ARCHIVE_FORMAT_RAR || format == ARCHIVE_FORMAT_RAR_V5 ? "rar" : "tar";
    if (compression.rfind("compress", 0) == 0) return "Z";
    return compression.substr(0, 7);
}

}  // namespace

MemberKind kindOf(const ArchiveReader &reader) {
    struct archive_entry *entry = reader.entry();
    // Comes before the entry's link and type fields are looked at, so they have no say for a lone
    // compressed file.
    if (reader.isLoneCompressedFile()) return MemberKind::File;
    // A hard link entry with a size above 0 carries data of its own, so it goes on to the type
    // switch and is not treated as a mere link.
    if (archive_entry_hardlink(entry) && !(archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0))
        return MemberKind::HardLink;
    switch (archive_entry_filetype(entry)) {
        case AE_IFREG: return MemberKind::File;
        case AE_IFDIR: return MemberKind::Directory;
        case AE_IFLNK: return MemberKind::Symlink;
        case 0: return MemberKind::File;  // no type bits: read as a file, as tar readers do
        default: return MemberKind::Other;
    }
}

MemberInfo memberInfoOf(const ArchiveReader &reader) {
    struct archive_entry *entry = reader.entry();
    const MemberKind kind = kindOf(reader);
    MemberInfo info;
    info.name = reader.name();
    if (kind == MemberKind::Directory && (info.name.empty() || info.name.back() != '/')) info.name += '/';
    // An unset or negative size becomes 0; casting a negative one would give a huge unsigned
    // number.
    info.originalSize = archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0
                            ? static_cast<uint64_t>(archive_entry_size(entry))
                            : 0;
    info.compressedSize = info.originalSize;
    info.flag = reader.nameConverted() ? 0 : MZ_WARNING_NAME_CONVERSION;
    info.osType = MZ_OSTYPE_UNIX;
    info.modified = archive_entry_mtime_is_set(entry) ? archive_entry_mtime(entry) : 0;
    uint32_t attributes = kind == MemberKind::Directory ? plugin::kDosDirectory : plugin::kDosArchive;
    // Only the owner's write bit counts: mode 0444 is read-only, 0644 is not.
    if (!(archive_entry_perm(entry) & 0200)) attributes |= plugin::kDosReadOnly;
    // The slash that directories carry comes off first, so "dir/.git/" is judged by ".git".
    if (plugin::lastComponent(withoutTrailingSlash(info.name)).starts_with(".")) attributes |= plugin::kDosHidden;
    info.dosAttributes = attributes;
    info.method = methodOf(reader);
    switch (kind) {
        case MemberKind::Symlink: info.kind = MZ_MEMBERKIND_SYMLINK; break;
        case MemberKind::HardLink: info.kind = MZ_MEMBERKIND_HARDLINK; break;
        case MemberKind::Other: info.kind = MZ_MEMBERKIND_OTHER; break;
        // Files and directories keep MemberInfo's default kind; a directory shows by its slash and
        // attribute.
        default: break;
    }
    if (kind == MemberKind::Symlink || kind == MemberKind::HardLink) info.linkTarget = reader.linkTarget();
    return info;
}

bool selects(const plugin::WildcardSet &patterns, const std::string &name, bool matchFileNames) {
    if (patterns.empty()) return true;
    const std::string bare = withoutTrailingSlash(name);
    const std::string_view plain = withoutDotPrefix(bare);
    // For "./dir/" the forms tried are "./dir/", "./dir" and "dir". The last is needed because
    // WildcardSet strips "./" from its patterns, so a pattern "./dir" is held as "dir".
    if (patterns.matches(name) || patterns.matches(bare) || patterns.matches(plain)) return true;
    // On request a bare file name also selects in any directory: "x.c" finds "src/x.c".
    return matchFileNames && patterns.matches(plugin::lastComponent(bare));
}

}  // namespace mizuru::libarchive
