/*
 * Stateless helpers over POSIX calls and path strings. The path functions work on the text alone:
 * they do not look at the disk or resolve "..". Only writeAll reports failure by throwing;
 * currentUmask falls back to a second method instead.
 */
#include "plugins/common/FileSystem.h"

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "mizuru/arcapi.h"
#include "plugins/common/ArchiverError.h"

namespace mizuru::plugin {

mode_t currentUmask() {
    // /proc tells the mask without changing it; changing it briefly would race other threads.
    // Read with plain system calls: a stream's first use sets up locales, which costs a short
    // command more than the read itself.
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char status[4096];
        std::size_t size = 0;
        // A read error other than EINTR ends the loop like end of file, and what was read so far
        // is still searched.
        while (size < sizeof status) {
            const ssize_t n = ::read(fd, status + size, sizeof status - size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            size += static_cast<std::size_t>(n);
        }
        ::close(fd);
        const std::string_view text(status, size);
        // The leading newline ties the match to the start of a line; the 7 below is the length of
        // this search text.
        const std::size_t field = text.find("\nUmask:");
        if (field != std::string_view::npos) {
            mode_t mask = 0;
            std::size_t at = field + 7;
            while (at < text.size() && (text[at] == '\t' || text[at] == ' ')) ++at;
            // Octal digits: "0022" goes 0, 0, 2, 18, which is 022.
            for (; at < text.size() && text[at] >= '0' && text[at] <= '7'; ++at)
                mask = static_cast<mode_t>(mask * 8 + (text[at] - '0'));
            return mask & 0777;
        }
    }
    // umask() returns the old mask only by setting a new one, so the second call restores it;
    // files other threads create in between get 022.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

void writeAll(int fd, const void *data, std::size_t size, const std::string &pathForMessage) {
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw fileError(MZ_ERROR_CANNOT_WRITE, "cannot write", pathForMessage, errno);
        // After a short write the next round sends only the rest.
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

// A trailing slash counts: "a/b/" gives "a/b" here and "" from lastComponent.
std::string directoryOf(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // "/x" would otherwise give an empty string.
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string lastComponent(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joinPath(std::string_view directory, std::string_view name) {
    if (directory.empty() || name.starts_with('/')) return std::string(name);
    std::string path(directory);
    if (!path.ends_with('/')) path += '/';
    path += name;
    return path;
}

}  // namespace mizuru::plugin
