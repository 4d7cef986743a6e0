// The RAR library (plugins/unrar32): its own header reader for RAR 4 and RAR 5, the listing and
// quick check built on it, the members as the libarchive glue reads them, and ExtractMem.
// Errors are ArchiverError; anything else is a finding.
#include "fuzz/LibarchiveSupport.h"
#include "plugins/unrar32/RarFamily.h"
#include "plugins/unrar32/RarHeaders.h"

using namespace mizuru;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static fuzzing::MemoryFile file;
    const std::string &path = file.hold(data, size);
    try {
        const unrar32::RarArchive headers = unrar32::readRarHeaders({path});
        for (const unrar32::RarMember &member : headers.members) unrar32::undecodableReason(member, headers.version);
    } catch (const plugin::ArchiverError &) {}
    try {
        unrar32::UnrarFamily::listMembers(path);
    } catch (const plugin::ArchiverError &) {}
    unrar32::UnrarFamily::checkArchive(path, MZ_CHECKARCHIVE_RAPID | MZ_CHECKARCHIVE_ALL);
    std::string first;
    try {
        first = fuzzing::readThrough(path, libarchive::ReadFormats::Rar);
    } catch (const plugin::ArchiverError &) {}
    try {
        fuzzing::extractFirstToMemory<unrar32::UnrarFamily>(path, first);
    } catch (const plugin::ArchiverError &) {}
    return 0;
}
