// The exported C entries of libunrar32.so: Unrar, UnrarOpenArchive, UnrarCloseArchive,
// UnrarFindFirst, UnrarFindNext, UnrarExtractMem, UnrarCheckArchive, UnrarSetOwnerWindowEx and
// UnrarKillOwnerWindowEx. The shared entry shape guards each one.
#include "plugins/unrar32/RarFamily.h"

MZ_DEFINE_ARCHIVER_ENTRIES(Unrar, mizuru::unrar32::UnrarFamily)
