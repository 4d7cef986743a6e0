// Reads the entries of one directory for the file walker, in the order the system returns them.
//
// The walker visits every entry of every directory below the base directory, so it tells files
// from directories by the entry type that readdir already gives and examines an entry further
// (one stat call) only when it is a symbolic link, when the file system gives no type, or when a
// date bound or a skipped file asks for it. A link counts as what it points to, a dangling link
// as nothing, devices, pipes and sockets as no file; a name that begins with '.' is hidden.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <string_view>

namespace mizuru::platform {

enum class EntryKind {
    File,             // a regular file, or a link to one
    Directory,        // a directory (never a link)
    LinkToDirectory,  // a link to a directory: not descended into, it could lead back up
    Other,            // devices, pipes, sockets, dangling links
};

struct DirectoryEntry {
    std::string_view name;  // valid until the next call of Next
    EntryKind kind = EntryKind::Other;
    bool hidden = false;
};

class DirectoryReader {
public:
    // Opens dir relative to the directory descriptor `base` ("" for base itself; an absolute
    // dir ignores base). A directory that cannot be read yields nothing.
    DirectoryReader(int base, const std::string& dir);
    DirectoryReader(const DirectoryReader&) = delete;
    DirectoryReader& operator=(const DirectoryReader&) = delete;
    ~DirectoryReader();

    bool IsOpen() const { return handle_ != nullptr; }
    // The device and inode of the directory itself; false when it is not open.
    bool Identity(dev_t& device, ino_t& inode) const;

    // The next entry other than "." and ".."; false at the end.
    bool Next(DirectoryEntry& entry);

    // The status of an entry (of the target, for a link); false when it cannot be read, for
    // instance because the file has gone since it was listed.
    bool Status(const DirectoryEntry& entry, struct stat& status) const;

private:
    DIR* handle_ = nullptr;
};

}  // namespace mizuru::platform
