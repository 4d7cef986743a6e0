// Sinks and checks built on the reader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "plugins/cab/CabReader.h"
#include "plugins/common/ExecutableStub.h"
#include "plugins/common/UniqueFd.h"

namespace mizuru::cab {

// Takes as much as fits, so a caller keeps the first bytes of a member that is too large. With
// capacity 10 and 8 bytes written, a write of 5 copies 2, sets overflowed_ and returns false to
// stop the decoding.
bool BufferSink::write(const void *data, std::size_t length) noexcept {
    const std::size_t room = capacity_ - written_;
    const std::size_t take = length < room ? length : room;
    if (take > 0) std::memcpy(buffer_ + written_, data, take);
    written_ += take;
    if (take < length) {
        overflowed_ = true;
        return false;
    }
    return true;
}

// Each depth adds to the one before: Header reads the layout, Structure walks the framing of the
// whole set strictly, and the deepest also decodes every member. It returns quietly for a good
// cabinet and throws ArchiverError otherwise.
void checkCabinet(const std::string &path, CheckDepth depth, bool allowStub) {
    plugin::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw ArchiverError(MZ_ERROR_ARC_FILE_OPEN, "cannot open " + path + ": " + std::strerror(errno));
    struct stat info {};
    char magic[4] = {};
    const bool regular = ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode);
    // A failed or empty read leaves got at 0 or below, so the file does not count as a program and
    // readLayout judges it.
    const ssize_t got = regular ? ::pread(fd.get(), magic, sizeof magic, 0) : 0;
    const bool stub =
        got > 0 && plugin::programKindOf(magic, static_cast<std::size_t>(got)) != plugin::ProgramKind::None;
    if (!regular || (stub && !allowStub)) {
        throw ArchiverError(regular ? MZ_ERROR_NOT_ARC_FILE : MZ_ERROR_ARC_FILE_OPEN,
                            regular ? "not a cabinet (an executable): " + path : "not a regular file: " + path);
    }
    // A plain cabinet begins at offset 0 and needs no Cabinet object here; behind a program the
    // base must first be found, which opening the Cabinet below does.
    if (depth == CheckDepth::Header && !stub) {
        readLayout(fd.get(), 0, static_cast<uint64_t>(info.st_size), false);
        return;
    }
    fd.reset();

    Cabinet cabinet(path);
    if (depth == CheckDepth::Header) return;
    // Re-read the framing strictly: the reader tolerates a damaged data area for listing.
    plugin::UniqueFd again(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!again) throw ArchiverError(MZ_ERROR_ARC_FILE_OPEN, "cannot open " + path + ": " + std::strerror(errno));
    readLayout(again.get(), cabinet.layout().base, static_cast<uint64_t>(info.st_size), true);
    // A set is whole when every cabinet it names was found, each well framed.
    if (!cabinet.cabinetsNotFound().empty()) {
        throw ArchiverError(MZ_ERROR_FILE_STYLE, path + " is one cabinet of a set whose cabinet " +
                                                     cabinet.cabinetsNotFound().front() + " was not found beside it");
    }
    for (const std::string &other : cabinet.otherCabinetsOfSet()) {
        plugin::UniqueFd file(::open(other.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat otherInfo {};
        if (!file || ::fstat(file.get(), &otherInfo) != 0)
            throw ArchiverError(MZ_ERROR_ARC_FILE_OPEN, "cannot open " + other + ": " + std::strerror(errno));
        // The error keeps its code but gains the name of the cabinet at fault, since the caller
        // passed only `path`.
        try {
            readLayout(file.get(), 0, static_cast<uint64_t>(otherInfo.st_size), true);
        } catch (const ArchiverError &error) {
            throw ArchiverError(error.code(), other + " (of the set of " + path + "): " + error.what());
        }
    }
    if (depth == CheckDepth::Structure) return;
    // The bytes are dropped: decoding is done for the exceptions it throws on bad data.
    for (std::size_t i = 0; i < cabinet.members().size(); ++i) {
        NullSink sink;
        cabinet.decode(i, sink);
    }
}

}  // namespace mizuru::cab
