// Reads the entries of one directory for the file listing, in the order the system returns them.
//
// The listing visits every entry of every directory below the base directory, so it tells files
// from directories by the entry type that readdir already gives and examines an entry further
// (one stat call) only when it is a symbolic link, when the file system gives no type, or when a
// date filter asks for the last-write time. The classification is the platform search's
// (platform/FileSearch.h): a link counts as what it points to, a dangling link as nothing,
// devices, pipes and sockets as no file; a name that begins with '.' is hidden.
#pragma once

#include <dirent.h>

#include <ctime>
#include <string>
#include <string_view>

namespace mizuru {

enum class EntryKind {
    File,              // a regular file, or a link to one
    Directory,         // a directory (never a link)
    LinkToDirectory,   // a link to a directory: not descended into, it could lead back up
    Other,             // devices, pipes, sockets, dangling links
};

struct DirectoryEntry {
    std::string_view name;  // valid until the next call of Next
    EntryKind kind = EntryKind::Other;
    bool hidden = false;
};

class DirectoryReader {
public:
    // Opens dir ("" for the current directory). A directory that cannot be read yields nothing.
    explicit DirectoryReader(const std::string& dir);
    DirectoryReader(const DirectoryReader&) = delete;
    DirectoryReader& operator=(const DirectoryReader&) = delete;
    ~DirectoryReader();

    // The next entry other than "." and ".."; false at the end.
    bool Next(DirectoryEntry& entry);

    // The last-write time of an entry (of the target, for a link); false when it cannot be read,
    // for instance because the file has gone since it was listed.
    bool LastWriteTime(const DirectoryEntry& entry, timespec& time) const;

private:
    DIR* handle_ = nullptr;
};

}  // namespace mizuru
