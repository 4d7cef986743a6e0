// The data of a RAR archive's members, each verified against its header: stored members read
// straight from the volumes, RAR 4 compressed members (RAR 2.0 to 4.x methods, solid archives
// included) decoded by libunarr, RAR 5 compressed members by libarchive. File copies read the
// member they copy. Whatever the way, a member that gives fewer or more bytes than its header
// declares, or other bytes than its checksum says, is an error, never a success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plugins/unrar32/RarHeaders.h"

namespace mizuru::unrar32 {

using DataSink = std::function<void(const void *data, std::size_t size)>;

class RarDataReader {
public:
    // `archive` are the headers of `volumes`; both outlive the reader.
    RarDataReader(const std::vector<std::string> &volumes, const RarArchive &archive);
    ~RarDataReader();
    RarDataReader(const RarDataReader &) = delete;
    RarDataReader &operator=(const RarDataReader &) = delete;

    // Streams the data of member `index` (a file, a RAR 4 symbolic link, or a file copy) to
    // `sink`, then checks its length and CRC32. Throws plugin::ArchiverError naming the member:
    // MZ_ERROR_FILE_CRC (wrong data or length), MZ_ERROR_EOF (cut off), MZ_ERROR_VERSION /
    // MZ_ERROR_PASSWORD_FILE (undecodable), MZ_ERROR_NOT_EXIST (a copy of a member not there);
    // and whatever `sink` throws.
    void read(std::size_t index, const DataSink &sink);

    // The index of the member a hard link or file copy at `index` names: the last one of that
    // name before it; -1 when there is none.
    int sourceOf(std::size_t index) const;

private:
    struct Rar4Decoder;
    struct Rar5Decoder;

    void readStored(const RarMember &member, const DataSink &sink);

    const std::vector<std::string> &volumes_;
    const RarArchive &archive_;
    std::unique_ptr<Rar4Decoder> rar4_;
    std::unique_ptr<Rar5Decoder> rar5_;
};

}  // namespace mizuru::unrar32
