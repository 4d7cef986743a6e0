/*
 * Finds directory entries by wildcard and attributes. FindFirst splits the pattern, opens the
 * directory and passes to FindNext, which reads on until an entry matches the mask, can be
 * examined and passes Wanted. TSearchRec carries the open directory, the mask and the wanted
 * attributes between calls, so a search left early has to be ended with FindClose.
 */
#include "platform/FileSearch.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/CodePage.h"
#include "platform/FileNames.h"

namespace mizuru::platform {
namespace {

// Matches mask from m against name from n, stepping by whole characters so that '?' and '*' never
// split a double-byte one. A '*' tries the rest of the mask at each later position by recursion:
// for "a.txt" and "*.txt", ".txt" fails at 0 and matches at 1.
bool MatchFrom(std::string_view name, std::size_t n, std::string_view mask, std::size_t m,
               CodePage codePage) {
    while (m < mask.size()) {
        char c = mask[m];
        if (c == '*') {
            while (m < mask.size() && mask[m] == '*') ++m;
            if (m == mask.size()) return true;
            for (std::size_t i = n; i <= name.size(); i += (i < name.size() ? CharLengthAt(name, i, codePage) : 1)) {
                if (MatchFrom(name, i, mask, m, codePage)) return true;
                if (i == name.size()) break;
            }
            return false;
        }
        if (n >= name.size()) return false;
        std::size_t nameChar = CharLengthAt(name, n, codePage);
        if (c == '?') {
            n += nameChar;
            ++m;
            continue;
        }
        std::size_t maskChar = CharLengthAt(mask, m, codePage);
        if (name.substr(n, nameChar) != mask.substr(m, maskChar)) return false;
        n += nameChar;
        m += maskChar;
    }
    // The mask is used up, so the name must be too: "a" doesn't match "ab".
    return n == name.size();
}

uint32_t AttributesOf(const std::string& path, std::string_view name, bool& ok, int64_t& size,
                      timespec& time) {
    struct stat st {};
    ok = false;
    uint32_t attr = 0;
    // lstat sees the link itself; st is then replaced by the target's status, so type, size, time
    // and permissions are the target's and only faSymLink tells of the link.
    if (::lstat(path.c_str(), &st) != 0) return 0;
    if (S_ISLNK(st.st_mode)) {
        attr |= faSymLink;
        // A dangling link is reported as a link to nothing: neither file nor directory.
        struct stat target {};
        if (::stat(path.c_str(), &target) == 0) st = target;
        else {
            ok = true;
            return attr;
        }
    }
    if (S_ISDIR(st.st_mode)) attr |= faDirectory;
    else if (S_ISREG(st.st_mode)) attr |= faArchive;
    else attr |= faSysFile;  // devices, pipes and sockets are not files to pack
    if (!name.empty() && name.front() == '.') attr |= faHidden;
    // Read-only means no write bit for anyone: mode 0444 sets it, 0644 doesn't.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attr |= faReadOnly;
    size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
    time = st.st_mtim;
    ok = true;
    return attr;
}

// Whether an entry with attributes attr is one the caller asked for.
bool Wanted(uint32_t attr, uint32_t wanted) {
    if ((attr & faDirectory) && !(wanted & faDirectory)) return false;
    if ((attr & faHidden) && !(wanted & faHidden)) return false;
    if ((attr & faSysFile) && !(wanted & faSysFile)) return false;
    // A dangling link is neither a file nor a directory.
    if ((attr & faSymLink) && !(attr & (faDirectory | faArchive | faSysFile))) return false;
    return true;
}

}  // namespace

bool HasWildcard(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

bool MatchesMask(std::string_view name, std::string_view mask) {
    // Taken literally, "*.*" would demand a dot and miss a name such as "README".
    if (mask == "*.*" || mask == "*") return true;
    return MatchFrom(name, 0, mask, 0, ActiveCodePage());
}

int FindFirst(const std::string& pattern, uint32_t attributes, TSearchRec& rec) {
    // Closes a search still open in rec, so its handle has to be null or a live stream on entry.
    FindClose(rec);
    rec.directory = ExtractFilePath(pattern);
    rec.mask = ExtractFileName(pattern);
    rec.wanted = attributes;
    rec.handle = ::opendir(rec.directory.empty() ? "." : rec.directory.c_str());
    if (!rec.handle) return errno ? errno : ENOENT;
    int rc = FindNext(rec);
    if (rc != 0) FindClose(rec);
    return rc;
}

int FindNext(TSearchRec& rec) {
    if (!rec.handle) return ENOENT;
    while (dirent* entry = ::readdir(rec.handle)) {
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        if (!MatchesMask(name, rec.mask)) continue;
        bool ok = false;
        int64_t size = 0;
        timespec time{};
        uint32_t attr = AttributesOf(rec.directory + std::string(name), name, ok, size, time);
        if (!ok || !Wanted(attr, rec.wanted)) continue;
        rec.Name.assign(name);
        rec.Attr = attr;
        rec.Size = size;
        rec.Time = time;
        return 0;
    }
    return ENOENT;
}

void FindClose(TSearchRec& rec) {
    if (rec.handle) ::closedir(rec.handle);
    // Null makes a second FindClose harmless and a later FindNext return ENOENT.
    rec.handle = nullptr;
}

int64_t FileGetAttr(const std::string& path) {
    bool ok = false;
    int64_t size = 0;
    timespec time{};
    uint32_t attr = AttributesOf(path, ExtractFileName(path), ok, size, time);
    // -1 can't clash with an attribute set, as those are widened from unsigned 32 bits.
    return ok ? static_cast<int64_t>(attr) : -1;
}

}  // namespace mizuru::platform
