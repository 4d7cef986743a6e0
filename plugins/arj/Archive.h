// ARJ archives as a whole: opening one (also behind a self-extracting program, and every
// volume of a multi-volume set that lies beside it), listing its members, extracting a member
// to a sink with its CRC-32 checked, and testing members.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugins/arj/Decoder.h"
#include "plugins/arj/Error.h"
#include "plugins/arj/Member.h"
#include "plugins/lzh/Files.h"

namespace mizuru::arj {

struct OpenOptions {
    // How far into the first file the main header is searched for. ARJ searches the whole
    // file; a caller that only probes may want less.
    uint64_t searchLimit = std::numeric_limits<uint64_t>::max();
    // Read the volumes that follow (name.a01, name.a02, ...) when the main header says so.
    bool followVolumes = true;
    // Record damage and read on from the next member header behind it, instead of throwing at
    // the first broken header: for listing and extracting every member that can still be
    // read. A member whose data runs past the end of its volume is then listed with `damage`.
    bool salvage = false;
};

// A stretch of a volume where no member could be read (salvaging).
struct Damage {
    std::string volume;
    uint64_t offset = 0;  // where the broken header starts
    ErrorKind kind = ErrorKind::HeaderBroken;
    std::string message;  // what is wrong there, and where reading went on
};

// The path of volume number `index` of the set `previous` belongs to (1 is the first after
// the .arj): the extension's first character and two digits (.arj -> .a01 ... .a99), three
// digits from 100 on (.100); a name without an extension gets ".a01".
std::string nextVolumeName(const std::string &previous, unsigned index);

// An archive opened for reading. Every header of every volume is read when it opens, so a
// broken header is found before anything is extracted. Memory: the member list, one open
// volume and, while extracting, one window plus one 256 KiB chunk.
class ArchiveReader {
public:
    // Throws Error: Open, Read, NotAnArchive, HeaderBroken, HeaderCrc, Truncated (salvaging,
    // only for the main header).
    explicit ArchiveReader(const std::string &path, const OpenOptions &options = {});
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader &) = delete;
    ArchiveReader &operator=(const ArchiveReader &) = delete;

    const ArchiveInfo &info() const noexcept { return info_; }
    const std::vector<Member> &members() const noexcept { return members_; }
    // The volumes read, the opened file first.
    const std::vector<std::string> &volumes() const noexcept { return volumes_; }
    // The volume that should follow the last one read but is not there ("" when the set is
    // complete). Members in the volumes read are listed and extract; a member that continues
    // into the missing volume has `missingLaterVolume` set.
    const std::string &missingVolume() const noexcept { return missingVolume_; }
    // Salvaging: the broken stretches, in order (empty otherwise).
    const std::vector<Damage> &damage() const noexcept { return damage_; }
    // Salvaging: the last volume ends after a member without the end-of-archive marker (and
    // nothing else is wrong), so members after it may be missing without a trace.
    bool endMarkerMissing() const noexcept { return endMarkerMissing_; }

    // Decodes every part of `member` into `sink` and checks each part's CRC-32. Directories,
    // volume and chapter labels have no data: nothing is written. A damaged member throws
    // its damage. `progress` gets the bytes of
    // the member produced so far (about every MiB and at the end). Throws Error: Encrypted,
    // Unsupported, Method, Volume, Truncated, BadData, DataCrc, Read, Write, Cancelled; an
    // exception of the sink's own passes through unchanged.
    void extract(const Member &member, ByteSink &sink, const Progress &progress = {});
    // Decodes a member and checks its CRC-32 without keeping the data. A UNIX special file
    // has no data and passes.
    void verify(const Member &member, const Progress &progress = {});

private:
    // Reads volume `index`'s headers; true when its main header says that more volumes follow.
    bool readVolume(std::size_t index, uint64_t searchLimit);
    // Lists a member, or adds it as the next part of the member it continues.
    void addMember(Member member, bool firstInVolume, const std::string &path);
    // Salvaging: records damage at `offset` of the volume and returns where the next member
    // header behind it starts, if any.
    std::optional<uint64_t> skipDamage(const std::string &path, uint64_t offset, const Error &error,
                                       uint64_t searchFrom);
    lzh::InputFile &volumeFile(std::size_t index);

    std::vector<std::string> volumes_;
    std::unique_ptr<lzh::InputFile> file_;  // the volume read last
    std::size_t fileVolume_ = 0;
    ArchiveInfo info_;
    std::vector<Member> members_;
    std::string missingVolume_;
    bool continuing_ = false;  // the last member's last part continues in the next volume
    bool salvage_ = false;
    std::vector<Damage> damage_;
    bool endMarkerMissing_ = false;
};

// True when the file holds (at its start, or behind a self-extracting program within
// `searchLimit` bytes) an ARJ main header with a right CRC. Never throws.
bool looksLikeArchive(const std::string &path, uint64_t searchLimit = std::numeric_limits<uint64_t>::max()) noexcept;

}  // namespace mizuru::arj
