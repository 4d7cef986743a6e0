/*
 * Puts archive members into a destination directory, refusing names and links that lead outside
 * it. A member name first becomes a relative path through safeRelativePath; claimFile then settles
 * whether that path may be taken, and createFile returns an ExtractedFile whose data reaches the
 * final name only in commit. Destination walks to a parent one component at a time from its open
 * descriptor. addSymlink only remembers links; createSymlinks must run after the other members,
 * because its checks look at the directories then on disk.
 */
#include "plugins/common/SafePath.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "mizuru/arcapi.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/FileSystem.h"

namespace mizuru::plugin {
namespace {

// Keeps empty components: "a//b/" gives "a", "", "b" and "", and an empty path gives one empty
// part. The result thus holds at least one part, which lets callers use back() and pop_back()
// unchecked. The parts are views into `path`, which must outlive them.
std::vector<std::string_view> splitComponents(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// A NUL ends a name for the system: the bytes after it would be checked but never used.
bool holdsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool hasDriveLetter(std::string_view name) {
    return name.size() >= 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

// Opens `name` inside `dirFd` as a directory without following a link; creates it first when
// `create`. Returns none when it is missing and `create` is false.
UniqueFd openDirectoryComponent(int dirFd, const std::string &name, bool create, const std::string &shown) {
    // The first pass finds the directory or makes it; the second opens what was made with the same
    // no-follow flags, so a link put there in between is refused too.
    for (int attempt = 0; attempt < 2; ++attempt) {
        UniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd) return fd;
        const int error = errno;
        struct stat info {};
        // The kind of entry found, not the errno of openat, tells a link from another obstacle,
        // since with O_DIRECTORY a link can fail with the same ENOTDIR as a plain file.
        if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(info.st_mode))
                throw ArchiverError(MZ_ERROR_UNSAFE_PATH, "refusing to write through the symbolic link " + shown);
            throw ArchiverError(MZ_ERROR_MAKEDIRECTORY, errnoMessage("cannot open directory", shown, error));
        }
        if (error != ENOENT)
            throw ArchiverError(MZ_ERROR_MAKEDIRECTORY, errnoMessage("cannot open directory", shown, error));
        if (!create) return UniqueFd();
        if (::mkdirat(dirFd, name.c_str(), 0777) != 0 && errno != EEXIST)
            throw fileError(MZ_ERROR_MAKEDIRECTORY, "cannot make directory", shown, errno);
    }
    throw ArchiverError(MZ_ERROR_MAKEDIRECTORY, "cannot make directory " + shown);
}

void setTimeAndMode(int fd, std::optional<mode_t> mode, std::optional<std::time_t> modified, const std::string &shown) {
    if (mode && ::fchmod(fd, *mode & 0777) != 0)
        throw ArchiverError(MZ_ERROR_CANNOT_WRITE, errnoMessage("cannot set mode", shown, errno));
    if (modified) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {*modified, 0}};
        if (::futimens(fd, times) != 0)
            throw ArchiverError(MZ_ERROR_SET_TIME, errnoMessage("cannot set time", shown, errno));
    }
}

}  // namespace

// Loops because roots can follow one another. With SlashOrBackslash, C:\x goes from 0 to 2 for the
// drive and to 3 for the separator, and //C:/x ends at 5; with Unix, C:/x gives 0.
std::size_t rootPrefixLength(std::string_view memberName, Separators separators) {
    const bool backslash = separators == Separators::SlashOrBackslash;
    const bool drives = separators != Separators::Unix;
    std::size_t at = 0;
    for (;;) {
        if (at < memberName.size() && (memberName[at] == '/' || (backslash && memberName[at] == '\\')))
            ++at;
        else if (drives && hasDriveLetter(memberName.substr(at)))
            at += 2;
        else
            return at;
    }
}

std::optional<std::string> rootRemovedNote(std::string_view memberName, Separators separators) {
    const std::size_t root = rootPrefixLength(memberName, separators);
    if (root == 0) return std::nullopt;
    return "leading \"" + std::string(memberName.substr(0, root)) +
           "\" removed from the name: " + std::string(memberName);
}

std::optional<std::string> safeRelativePath(std::string_view memberName, Separators separators) {
    if (holdsNul(memberName)) return std::nullopt;
    // As every other reader does, a rooted name lands inside the destination: /etc/x as etc/x,
    // \x and C:\x as x. Only ".." can still climb out, and is checked below.
    std::string name(memberName.substr(rootPrefixLength(memberName, separators)));
    if (separators == Separators::SlashOrBackslash)
        for (char &c : name)
            if (c == '\\') c = '/';
    std::vector<std::string_view> kept;
    for (std::string_view part : splitComponents(name)) {
        if (part.empty() || part == ".") continue;
        // Only components already kept can be taken back: a/../b gives b, while a/../../b finds
        // nothing left at the second ".." and is refused.
        if (part == "..") {
            if (kept.empty()) return std::nullopt;
            kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    if (kept.empty()) return std::nullopt;
    std::string path;
    for (std::string_view part : kept) path = joinPath(path, part);
    return path;
}

// Walks the target as text and asks the disk only where text is not enough. For a link a/l with
// target c/../x, `at` starts as [a] with `known` 1 and grows to [a, c]; the ".." then needs
// isRealDirectory("a/c"), since a link at c would make ".." lead elsewhere. With target ../../x
// the second ".." finds `at` empty and the target is refused.
bool symlinkTargetStaysInside(const std::string &linkPath, std::string_view target,
                              const std::function<bool(const std::string &)> &isRealDirectory) {
    if (target.empty() || target[0] == '/' || hasDriveLetter(target) || holdsNul(target) ||
        target.find('\\') != std::string_view::npos)
        return false;
    // Where the target has led so far, from the destination; its first `known` components are
    // real directories (the link's own directory is made as one).
    std::vector<std::string_view> at = splitComponents(linkPath);
    at.pop_back();
    std::size_t known = at.size();
    for (std::string_view part : splitComponents(target)) {
        if (part.empty() || part == ".") continue;
        if (part != "..") {
            at.push_back(part);
            continue;
        }
        if (at.empty()) return false;
        if (at.size() > known) {
            std::string path;
            for (std::string_view component : at) path = joinPath(path, component);
            if (!isRealDirectory || !isRealDirectory(path)) return false;
            known = at.size();
        }
        at.pop_back();
        // Stepping up may leave fewer components than were checked; without this, a name pushed
        // next would pass as already known.
        known = std::min(known, at.size());
    }
    return true;
}

// ---- ExtractedFile ----

ExtractedFile::ExtractedFile(TemporaryFile temp, std::string leaf, std::string shownPath)
    : temp_(std::move(temp)), leaf_(std::move(leaf)), shownPath_(std::move(shownPath)) {}

// The moved-from file keeps no temporary, so its destructor removes nothing.
ExtractedFile::ExtractedFile(ExtractedFile &&other) noexcept = default;

ExtractedFile::~ExtractedFile() = default;

void ExtractedFile::writeFailed(const std::string &what, int error) {
    // Removed before the throw, so the partial data is gone even while the caller still holds the
    // object.
    temp_.remove();
    const ArchiverError failure = fileError(MZ_ERROR_CANNOT_WRITE, what, shownPath_, error);
    throw ArchiverError(failure.code(), std::string(failure.what()) + "; the partial file was removed", error);
}

void ExtractedFile::write(const void *data, std::size_t size) {
    if (temp_.fd() < 0) throw ArchiverError(MZ_ERROR_UNEXPECTED, "the file is closed: " + shownPath_);
    try {
        writeAll(temp_.fd(), data, size, shownPath_);
    } catch (const ArchiverError &failure) {
        writeFailed("cannot write", failure.systemError());
    }
}

// The order matters: the time is set after the last write, which would change it again, and both
// attributes are set while the descriptor is open. The rename comes last, so the final name shows
// the file only when it is whole.
void ExtractedFile::commit(std::optional<mode_t> mode, std::optional<std::time_t> modified) {
    if (temp_.fd() < 0) throw ArchiverError(MZ_ERROR_UNEXPECTED, "the file is closed: " + shownPath_);
    // Without a given mode the umask applies as for a newly made file: with 022, 0666 becomes
    // 0644.
    setTimeAndMode(temp_.fd(), mode ? mode : std::optional<mode_t>(0666 & ~currentUmask()), modified, shownPath_);
    // close can report a write that failed late, so it is checked while an older file is still in
    // place.
    if (temp_.closeDescriptor() != 0) writeFailed("cannot write", errno);
    // rename replaces a link or file at the final name itself, never what a link points to.
    if (temp_.renameTo(temp_.directoryFd(), leaf_) != 0)
        throw fileError(MZ_ERROR_CANNOT_WRITE, "cannot create", shownPath_, errno);
}

// ---- Destination ----

Destination::Destination(const std::string &directory) : path_(directory.empty() ? std::string(".") : directory) {
    while (path_.size() > 1 && path_.back() == '/') path_.pop_back();  // "out/" shows as out/x, not out//x
    std::error_code error;
    std::filesystem::create_directories(path_, error);  // the user's own path: links allowed
    fd_.reset(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd_)
        throw ArchiverError(MZ_ERROR_MAKEDIRECTORY, errnoMessage("cannot open destination directory", path_, errno));
}

Destination::~Destination() = default;

// Each component is opened from its parent's descriptor, so swapping a directory already passed
// for a link does not redirect the walk. For a/b/c.txt it opens a, then b, and leaves c.txt in
// `leaf`, unopened.
UniqueFd Destination::openParent(const std::string &relative, bool create, std::string &leaf) const {
    // Every path reaches the system call as checked: a NUL would cut it short there.
    if (holdsNul(relative))
        throw ArchiverError(MZ_ERROR_UNSAFE_PATH, "refusing a name that holds a NUL byte: " + path_ + "/" + relative);
    const std::vector<std::string_view> parts = splitComponents(relative);
    // A duplicate, because the caller owns and closes the result, which for a one-component path
    // is the destination itself.
    UniqueFd current(::dup(fd_.get()));
    if (!current) throw ArchiverError(MZ_ERROR_FILE_OPEN, errnoMessage("dup", path_, errno));
    std::string shown = path_;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        shown += "/";
        shown += parts[i];
        UniqueFd next = openDirectoryComponent(current.get(), std::string(parts[i]), create, shown);
        if (!next) return next;
        current = std::move(next);
    }
    leaf = std::string(parts.back());
    return current;
}

void Destination::makeDirectory(const std::string &relative) {
    std::string leaf;
    const UniqueFd parent = openParent(relative, true, leaf);
    openDirectoryComponent(parent.get(), leaf, true, path_ + "/" + relative);
}

ExtractedFile Destination::createFile(const std::string &relative) {
    std::string leaf;
    UniqueFd parent = openParent(relative, true, leaf);
    const std::string shown = path_ + "/" + relative;
    // The data goes to a temporary of a short name first: a name the file system cannot hold
    // is refused before any of it is decoded.
    const long nameMax = ::fpathconf(parent.get(), _PC_NAME_MAX);
    if (nameMax > 0 && leaf.size() > static_cast<std::size_t>(nameMax))
        throw ArchiverError(MZ_ERROR_LONG_FILE_NAME, errnoMessage("cannot create", shown, ENAMETOOLONG));
    struct stat directory {};
    // Keyed by device and inode, so a directory reached by two spellings is swept once, before
    // this extraction's first temporary in it.
    if (::fstat(parent.get(), &directory) == 0 && swept_.emplace(directory.st_dev, directory.st_ino).second)
        removeStaleTemporaries(parent.get());
    try {
        return ExtractedFile(TemporaryFile(parent.get(), directoryOf(shown), MZ_ERROR_FILE_OPEN), std::move(leaf),
                             shown);
    } catch (const ArchiverError &failure) {
        throw fileError(MZ_ERROR_FILE_OPEN, "cannot create", shown, failure.systemError());
    }
}

std::optional<struct stat> Destination::statEntry(const std::string &relative) const {
    std::string leaf;
    const UniqueFd parent = openParent(relative, false, leaf);
    if (!parent) return std::nullopt;
    struct stat info {};
    // A failure here counts as absent, whatever its errno. A link among the parents throws from
    // openParent instead, which claimFile turns into a returned problem.
    if (::fstatat(parent.get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return info;
}

std::optional<ArchiverError> Destination::claimFile(const std::string &relative, const std::string &memberName,
                                                    Overwrite rule, std::optional<std::time_t> memberTime) {
    const std::string shown = path_ + "/" + relative;
    // Asked before the disk, where the earlier member's own file would otherwise be judged by
    // `rule` and could be replaced under Always.
    if (const auto earlier = claimed_.find(relative); earlier != claimed_.end())
        return ArchiverError(MZ_ERROR_SAME_NAME, "not extracted: " + memberName + " would land on " + shown +
                                                     ", where " + earlier->second + " was extracted");
    std::optional<struct stat> existing;
    try {
        existing = statEntry(relative);
    } catch (const ArchiverError &problem) {
        return problem;
    }
    if (existing) {
        if (S_ISDIR(existing->st_mode))
            return ArchiverError(MZ_ERROR_CANNOT_WRITE,
                                 "not extracted, a directory stands where the file goes: " + shown);
        if (rule == Overwrite::Never)
            return ArchiverError(MZ_ERROR_ALREADY_EXIST, "not replaced, the file exists: " + shown);
        // A member without a time counts as not newer. Whole seconds are compared, and equal times
        // keep the file: 1000 against 1000 is refused, 1001 replaces it.
        if (rule == Overwrite::WhenNewer && !(memberTime && *memberTime > existing->st_mtime))
            return ArchiverError(MZ_ERROR_MORE_FRESH,
                                 "not replaced, the file is as new as the member or newer: " + shown);
    }
    claimed_.emplace(relative, memberName);
    return std::nullopt;
}

const std::string *Destination::claimant(const std::string &relative) const {
    const auto found = claimed_.find(relative);
    return found == claimed_.end() ? nullptr : &found->second;
}

// Only the record goes; a file on disk stays, and the next claimFile judges it by its rule like
// one that was there before.
void Destination::releaseClaim(const std::string &relative) { claimed_.erase(relative); }

// Writing an entry into a directory changes its last-write time, and a mode without write
// permission can keep later files out, so this belongs after the contents. A missing directory is
// an error here and is not created.
void Destination::setDirectoryAttributes(const std::string &relative, std::optional<mode_t> mode,
                                         std::optional<std::time_t> modified) {
    const std::string shown = path_ + "/" + relative;
    std::string leaf;
    const UniqueFd parent = openParent(relative, false, leaf);
    if (!parent) throw ArchiverError(MZ_ERROR_SET_TIME, "no such directory: " + shown);
    const UniqueFd fd = openDirectoryComponent(parent.get(), leaf, false, shown);
    if (!fd) throw ArchiverError(MZ_ERROR_SET_TIME, "no such directory: " + shown);
    setTimeAndMode(fd.get(), mode, modified, shown);
}

// The target is stored unjudged, since directories its check depends on may not exist yet.
void Destination::addSymlink(const std::string &relative, std::string target) {
    symlinks_.emplace_back(relative, std::move(target));
}

// AT_SYMLINK_NOFOLLOW covers just the last component, so a/b/c takes three looks, at a, a/b and
// a/b/c, each prefix being found a directory before the next look passes through it.
bool Destination::isRealDirectory(const std::string &relative) const {
    std::string path;
    for (std::string_view component : splitComponents(relative)) {
        path = joinPath(path, component);
        struct stat info {};
        if (::fstatat(fd_.get(), path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)) return false;
    }
    return true;
}

std::vector<std::string> Destination::createSymlinks() {
    std::vector<std::string> problems;
    for (const auto &[relative, target] : symlinks_) {
        const std::string shown = path_ + "/" + relative;
        // Judged right before the link is made, so links created earlier in this loop count as
        // links, not directories.
        if (!symlinkTargetStaysInside(relative, target,
                                      [this](const std::string &path) { return isRealDirectory(path); })) {
            problems.push_back("skipped symbolic link " + relative + " -> " + target +
                               ": its target leaves the destination");
            continue;
        }
        try {
            std::string leaf;
            const UniqueFd parent = openParent(relative, true, leaf);
            struct stat info {};
            // symlinkat does not replace an entry, so the old one goes first. A directory is left,
            // and symlinkat then fails with EEXIST and is reported; an entry that could not be
            // unlinked shows up the same way.
            if (::fstatat(parent.get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode))
                ::unlinkat(parent.get(), leaf.c_str(), 0);
            const int result = ::symlinkat(target.c_str(), parent.get(), leaf.c_str());
            const int error = errno;
            if (result != 0) problems.push_back(errnoMessage("cannot create symbolic link", shown, error));
        } catch (const ArchiverError &failure) {
            problems.push_back(failure.what());
        }
    }
    symlinks_.clear();
    return problems;
}

}  // namespace mizuru::plugin
