// What the three ZIP libraries do behind their entry points. Each library is one of the
// flavours below; Entries.cpp exports the entry set of the flavour it is built for.
#pragma once

#include <cstdint>

#include "mizuru/arcapi.h"
#include "plugins/common/ArchiveTable.h"
#include "plugins/common/OutputBuffer.h"
#include "plugins/common/Progress.h"

namespace mizuru::zip32 {

enum class Flavour {
    Unzip32,  // libunzip32: extracting, listing, checking
    Zip32j,   // libzip32j: packing, deleting, freshening, self-extracting archives
    Lmzip32,  // liblmzip32: both, with its own packing dialect
};

// The state one library keeps: its open archives and its owner window.
struct LibraryState {
    Flavour flavour;
    plugin::ArchiveTable archives;
    plugin::OwnerWindows owners;

    explicit LibraryState(Flavour f);
};

// The Zip entry: runs one ZIP32J (or, in liblmzip32, LMZIP) command text.
int32_t RunZipCommand(LibraryState &library, MZ_HWND window, const char *command, char *output, uint32_t size);
// The UnZip / Unzip entry: runs one UNZIP32 command text.
int32_t RunUnzipCommand(LibraryState &library, MZ_HWND window, const char *command, char *output, uint32_t size);
int32_t ExtractMem(LibraryState &library, MZ_HWND window, const char *command, void *buffer, uint32_t size,
                   uint32_t *written);
MZ_HARC OpenArchive(LibraryState &library, const char *archive);
int32_t CheckArchive(const char *archive, int32_t mode);

}  // namespace mizuru::zip32
