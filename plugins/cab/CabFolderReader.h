// Decoding a stored or MSZIP folder ourselves, front to back: its data blocks are read in order
// and decoded on every core with libdeflate (plugin::OrderedWork), their checksums checked. An
// MSZIP block may refer back into the block before it (Microsoft's compressors do; gcab's and
// ours never): libdeflate refuses such a block, and it is decoded again with zlib, given the
// 32 KiB before it. libmspack reads these folders too, several times slower; the reader keeps
// it for LZX and Quantum, for sets of cabinets and for damaged framing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "plugins/cab/CabLayout.h"
#include "plugins/cab/CabTypes.h"

namespace mizuru::cab {

class ByteSink;

class FolderReader {
public:
    // `fd` stays open for the reader's life. `folder` comes from a layout whose blocks were
    // walked (they lie inside the cabinet).
    FolderReader(int fd, const CabLayout &layout, const FolderLayout &folder);
    ~FolderReader();
    FolderReader(const FolderReader &) = delete;
    FolderReader &operator=(const FolderReader &) = delete;

    // How far the folder's data has been decoded.
    uint64_t position() const noexcept { return position_; }

    // Decodes up to `offset` (not before position()), dropping the bytes, then hands the next
    // `length` bytes to `sink`. `what` names the member in messages. Throws ArchiverError:
    // MZ_ERROR_FILE_CRC (a block's checksum), MZ_ERROR_HUFFMAN_CODE (its data), MZ_ERROR_EOF
    // (the folder ends first), MZ_ERROR_USER_CANCEL (the sink stopped), or the sink's error.
    void copy(uint64_t offset, uint64_t length, ByteSink &sink, const std::string &what);

private:
    struct Work;
    std::unique_ptr<Work> work_;
    uint64_t position_ = 0;
};

}  // namespace mizuru::cab
