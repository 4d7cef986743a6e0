// Writing the bytes of a cabinet: one folder holding the items' data one after another, cut into
// data blocks of 32 KiB, MSZIP (each block compressed on its own by libdeflate, as gcab does
// with zlib) or stored. The items are read in order while the blocks are compressed on every
// core (plugin::OrderedWork) and written in order; a few dozen blocks are in flight at a time.
// The layout is that of gcab's cabinets (version 1.3, no reserves, no set), which every reader
// takes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugins/cab/CabTypes.h"

namespace mizuru::cab {

struct CabinetItem {
    std::string storedName;  // '\' between components
    std::string source;      // the file whose bytes the member holds; unused with a sourceFd
    int sourceFd = -1;       // else: `size` bytes of this open file from `sourceOffset`
    uint64_t sourceOffset = 0;
    uint16_t dosDate = 0;
    uint16_t dosTime = 0;
    uint16_t attributes = kAttrArchive;  // the UTF-8 flag is added for a name that is not ASCII
    uint64_t size = 0;                   // at listing (the file is read to its end)
    bool carriedOver = false;            // from an earlier cabinet: progress says Copy
    std::string displaySource;           // what progress names as the source
};

// Writes the cabinet of `items` into the empty file `fd` (`path` names it in messages) and
// returns its size. Progress gets Begin (Copy for a carried-over item) as each item's data is
// written. Throws ArchiverError: MZ_ERROR_FILE_OPEN or MZ_ERROR_CANNOT_READ (an item),
// MZ_ERROR_ADD_TO_LARGE (the items grew past a folder's capacity while they were read),
// MZ_ERROR_CANNOT_WRITE (also when the storage is full), MZ_ERROR_USER_CANCEL.
uint64_t writeCabinet(int fd, const std::string &path, const std::vector<CabinetItem> &items, Method method,
                      const ProgressFn &progress);

}  // namespace mizuru::cab
