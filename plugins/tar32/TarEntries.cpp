// The exported C entries of libtar32.so: Tar, TarOpenArchive, TarCloseArchive, TarFindFirst,
// TarFindNext, TarExtractMem, TarCheckArchive, TarSetOwnerWindowEx, TarKillOwnerWindowEx and the
// family's own TarGetArchiveType. The shared entry shape guards each one.
#include "plugins/tar32/TarFamily.h"

MZ_DEFINE_ARCHIVER_ENTRIES(Tar, mizuru::tar32::TarFamily)

extern "C" {
int32_t TarGetArchiveType(const char *archive);
}

MZ_ARCHIVER_EXPORT int32_t TarGetArchiveType(const char *archive) {
    return mizuru::plugin::thisLibrary().guarded<int32_t>(0, mizuru::plugin::OnFailure::Fallback, [&]() -> int32_t {
        return archive ? mizuru::tar32::archiveTypeOf(archive) : 0;
    });
}
