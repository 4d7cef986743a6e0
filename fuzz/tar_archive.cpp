// The TAR family library (plugins/tar32) over libarchive: the type probe, the members as the
// glue reads them, ExtractMem, and for uncompressed input (whose data cannot outgrow the
// input) the library's listing and full check. Errors are ArchiverError; anything else is a
// finding.
#include "fuzz/LibarchiveSupport.h"
#include "plugins/tar32/TarFamily.h"

using namespace mizuru;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static fuzzing::MemoryFile file;
    const std::string &path = file.hold(data, size);
    const int32_t type = tar32::archiveTypeOf(path);
    std::string first;
    try {
        first = fuzzing::readThrough(path, libarchive::ReadFormats::TarFamily);
    } catch (const plugin::ArchiverError &) {}
    try {
        fuzzing::extractFirstToMemory<tar32::TarFamily>(path, first);
    } catch (const plugin::ArchiverError &) {}
    if (type == tar32::kTarPlain) {
        try {
            tar32::TarFamily::listMembers(path);
        } catch (const plugin::ArchiverError &) {}
        tar32::TarFamily::checkArchive(path, MZ_CHECKARCHIVE_FULLCRC | MZ_CHECKARCHIVE_ALL);
    }
    return 0;
}
