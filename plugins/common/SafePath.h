// Extraction that never writes outside its destination directory: member names mapped to safe
// relative paths, files created through directory descriptors without following symbolic
// links, and symbolic-link members created last, only when their target stays inside.
#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "plugins/common/ArchiverError.h"
#include "plugins/common/TemporaryFile.h"
#include "plugins/common/UniqueFd.h"

namespace mizuru::plugin {

// What separates the components of a family's member names, and what roots one.
enum class Separators {
    SlashOrBackslash,  // '/' and '\', and a drive prefix ("C:") may start a name: names of the
                       // MS-DOS and Windows formats as stored
    Slash,             // '/' alone, a drive prefix may start a name: names of those formats whose
                       // separators the reader already made '/' (plugin::slashSeparated; a '\'
                       // left is the second byte of a Shift_JIS character kept as bytes)
    Unix,              // '/' alone, and only '/' roots a name: tar, where '\' and ':' are
                       // characters like any other
};

// The member name as a relative path inside the destination: its root removed (leading
// separators and drive prefixes: "/etc/x" is etc/x, "\x", "//x" and "C:\x" are x, as every
// other reader extracts them; with Unix only "/"), '\' read as '/' (with SlashOrBackslash), "." and empty
// components dropped, ".." taking back the previous component, no trailing '/'. std::nullopt
// (the caller reports MZ_ERROR_UNSAFE_PATH) for a ".." that would leave the destination, a
// name with nothing left, or a name that holds a NUL byte (the system would stop reading it
// there, after what was checked). Pass UTF-8 names (after decodeArchiveName), so that no
// Shift_JIS trail byte is read as '\'.
std::optional<std::string> safeRelativePath(std::string_view memberName,
                                            Separators separators = Separators::SlashOrBackslash);

// How many leading bytes of the name are its root (separators, and but for Unix drive prefixes
// such as "C:"), which safeRelativePath removes; 0 for a relative name.
std::size_t rootPrefixLength(std::string_view memberName, Separators separators = Separators::SlashOrBackslash);

// The line an extraction writes for a member whose root safeRelativePath removed (a note, not
// a failure, as other readers print one); std::nullopt for a relative name.
std::optional<std::string> rootRemovedNote(std::string_view memberName,
                                           Separators separators = Separators::SlashOrBackslash);

// True when a symbolic link at `linkPath` (a safeRelativePath result) pointing to `target`
// stays inside the destination: the target is relative, holds no NUL byte, and read component
// by component from the link's own directory it never climbs above the destination. A ".."
// that comes back out of a name the target walked into could climb out through a link of that
// name: it is taken only when `isRealDirectory` says that path (relative to the destination) is
// a directory, no link on the way; without it, such a target is refused.
bool symlinkTargetStaysInside(const std::string &linkPath, std::string_view target,
                              const std::function<bool(const std::string &)> &isRealDirectory = {});

// Whether a member may replace a file that is already where it goes. Every library decides by
// its command's overwrite switch: ZIP's and CAB's -o (Always, else Never), LHA's -c1 (Always,
// else WhenNewer, as LHA archivers do).
enum class Overwrite {
    Never,      // keep the file: MZ_ERROR_ALREADY_EXIST
    WhenNewer,  // replace it with a newer member only: else MZ_ERROR_MORE_FRESH
    Always,     // replace it
};

class Destination;

// A file being extracted: written to a temporary file (TemporaryFile.h) beside its final place,
// then given its mode and time through the descriptor and renamed into place by commit().
// Dropped without commit (failure, cancel), the temporary is removed and an older file stays as
// it was.
class ExtractedFile {
public:
    ExtractedFile(ExtractedFile &&other) noexcept;
    ExtractedFile &operator=(ExtractedFile &&) = delete;
    ~ExtractedFile();

    int fd() const noexcept { return temp_.fd(); }
    // Throws ArchiverError(MZ_ERROR_CANNOT_WRITE, also when the storage is full); the partial
    // file is removed at once, and the message says so.
    void write(const void *data, std::size_t size);
    // `mode`: permission bits (masked to 0777); none -> 0666 less the umask. `modified`: the
    // last-write time; none -> left as written. Throws ArchiverError(MZ_ERROR_CANNOT_WRITE,
    // MZ_ERROR_SET_TIME).
    void commit(std::optional<mode_t> mode, std::optional<std::time_t> modified);

private:
    friend class Destination;
    ExtractedFile(TemporaryFile temp, std::string leaf, std::string shownPath);
    // Removes the partial file and throws the failure of a write, saying so.
    [[noreturn]] void writeFailed(const std::string &what, int error);

    TemporaryFile temp_;
    std::string leaf_;
    std::string shownPath_;
};

// The destination directory of one extraction.
class Destination {
public:
    // Creates the directory when missing (with its parents) and opens it. Throws
    // ArchiverError(MZ_ERROR_MAKEDIRECTORY).
    explicit Destination(const std::string &directory);
    ~Destination();
    Destination(const Destination &) = delete;
    Destination &operator=(const Destination &) = delete;

    const std::string &path() const noexcept { return path_; }

    // All `relative` arguments are safeRelativePath results. A component that exists as a
    // symbolic link gives ArchiverError(MZ_ERROR_UNSAFE_PATH); one that exists as a file
    // gives MZ_ERROR_MAKEDIRECTORY.

    // Creates the directory and its parents.
    void makeDirectory(const std::string &relative);
    // Starts a file at `relative`, creating its parent directories. The stale temporary files
    // of a killed run are removed from each directory the first time a file is made in it.
    ExtractedFile createFile(const std::string &relative);
    // lstat of an existing entry (never following a link); std::nullopt when absent.
    std::optional<struct stat> statEntry(const std::string &relative) const;

    // Whether the file or link member `memberName` may be written at `relative` (call before
    // createFile or addSymlink). std::nullopt when it may: the place is then taken for this
    // extraction. Otherwise the member is skipped and the returned problem is reported: a path
    // that an earlier member of this extraction took (MZ_ERROR_SAME_NAME: two members never
    // overwrite each other), a directory in the way (MZ_ERROR_CANNOT_WRITE), a file that
    // `rule` keeps (MZ_ERROR_ALREADY_EXIST, MZ_ERROR_MORE_FRESH), or a path through a
    // symbolic link (MZ_ERROR_UNSAFE_PATH). `memberTime` is the member's last-write time.
    std::optional<ArchiverError> claimFile(const std::string &relative, const std::string &memberName, Overwrite rule,
                                           std::optional<std::time_t> memberTime);
    // The member that claimed `relative` in this extraction; null when none did.
    const std::string *claimant(const std::string &relative) const;
    // Gives up the claim on `relative`: a later copy of the same member replaces the earlier
    // one, where the family's rule says so.
    void releaseClaim(const std::string &relative);
    // Sets a directory's time and mode (masked to 0777) through its descriptor; call after its
    // contents are written. Throws ArchiverError(MZ_ERROR_SET_TIME).
    void setDirectoryAttributes(const std::string &relative, std::optional<mode_t> mode,
                                std::optional<std::time_t> modified);

    // Remembers a symbolic-link member for createSymlinks().
    void addSymlink(const std::string &relative, std::string target);
    // Creates the remembered links, after every other member. A link whose target would leave
    // the destination, or that cannot be made, is skipped; the returned messages say which
    // (the caller reports them, with MZ_ERROR_UNSAFE_PATH for the unsafe ones). An existing
    // file or link of that name is replaced; a directory is not.
    std::vector<std::string> createSymlinks();

private:
    // Opens the directory that holds `relative`'s last component, creating missing parents
    // when `create`; stores that component in `leaf`. Returns its descriptor, or none when a
    // parent is missing and `create` is false.
    UniqueFd openParent(const std::string &relative, bool create, std::string &leaf) const;
    // Whether `relative` is a directory, every component of it a directory and none a link.
    bool isRealDirectory(const std::string &relative) const;

    std::string path_;
    UniqueFd fd_;
    std::vector<std::pair<std::string, std::string>> symlinks_;
    std::map<std::string, std::string> claimed_;  // relative path -> the member written there
    std::set<std::pair<dev_t, ino_t>> swept_;     // directories cleared of stale temporaries
};

}  // namespace mizuru::plugin
