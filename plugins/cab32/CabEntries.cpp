// The exported C entries of libcab32.so: Cab, CabOpenArchive, CabCloseArchive, CabFindFirst,
// CabFindNext, CabExtractMem, CabCheckArchive, CabSetOwnerWindowEx, CabKillOwnerWindowEx. The
// shared entry shape guards each one; the work is in CabCommands.cpp.
#include "plugins/cab32/CabCommands.h"
#include "plugins/common/ArchiverLibrary.h"

MZ_DEFINE_ARCHIVER_ENTRIES(Cab, mizuru::cab32::CabFamily)
