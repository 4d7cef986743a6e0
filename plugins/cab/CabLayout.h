// The framing of a cabinet (CFHEADER, CFFOLDER table, CFDATA chain), read directly from the
// file. libmspack decodes members but keeps the framing to itself; this gives the quick and
// structural checks and the packed size of each folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mizuru::cab {

struct FolderLayout {
    uint32_t dataOffset = 0;  // coffCabStart, relative to the cabinet's start
    uint16_t blockCount = 0;
    uint16_t typeCompress = 0;
    uint64_t packedBytes = 0;    // sum of cbData (filled by a walk over the blocks)
    uint64_t unpackedBytes = 0;  // sum of cbUncomp (filled by a walk over the blocks)
};

struct CabLayout {
    uint64_t base = 0;  // offset of "MSCF" in the file
    uint32_t cabinetSize = 0;
    uint32_t filesOffset = 0;
    uint16_t folderCount = 0;
    uint16_t fileCount = 0;
    uint16_t flags = 0;
    uint8_t dataReserve = 0;
    bool blocksWalked = false;  // the data blocks were followed and found inside the cabinet
    std::vector<FolderLayout> folders;
};

// The checksum of a data block (CFDATA csum): its data, then its two size fields, each folded
// into 32-bit words. 0 in a block means "not computed".
uint32_t dataBlockChecksum(const unsigned char *data, uint16_t packed, uint16_t unpacked) noexcept;

// Reads the header and the folder table of the cabinet at `base` in the open file `fd` of
// `fileSize` bytes. With `walkBlocks`, also follows every folder's CFDATA chain and checks that
// each block lies inside the cabinet and the cabinet inside the file.
// Throws ArchiverError: MZ_ERROR_NOT_ARC_FILE (no signature), MZ_ERROR_HEADER_BROKEN,
// MZ_ERROR_EOF (the file ends first), MZ_ERROR_CANNOT_READ.
CabLayout readLayout(int fd, uint64_t base, uint64_t fileSize, bool walkBlocks);

}  // namespace mizuru::cab
