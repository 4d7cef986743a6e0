// The exported entry points. This file is compiled once per library; MIZURU_ZIP32_FLAVOUR
// chooses which entries it exports:
//   1 libunzip32: UnZip, UnZipOpenArchive ... UnZipKillOwnerWindowEx
//   2 libzip32j:  Zip
//   3 liblmzip32: Zip, and the extracting entries spelled "Unzip..."
// The shared entry shape guards each one; the work is in ZipLibrary.cpp.
#include "plugins/common/ArchiverLibrary.h"
#include "plugins/zip32/ZipLibrary.h"

#if MIZURU_ZIP32_FLAVOUR == 1
MZ_DEFINE_ARCHIVER_ENTRIES(UnZip, mizuru::zip32::UnzipFamily)
#elif MIZURU_ZIP32_FLAVOUR == 2
MZ_DEFINE_COMMAND_ENTRY(Zip, mizuru::zip32::runZip32jCommand)
#elif MIZURU_ZIP32_FLAVOUR == 3
MZ_DEFINE_COMMAND_ENTRY(Zip, mizuru::zip32::runLmzipCommand)
MZ_DEFINE_ARCHIVER_ENTRIES(Unzip, mizuru::zip32::UnzipFamily)
#else
#error "MIZURU_ZIP32_FLAVOUR must be 1 (unzip32), 2 (zip32j) or 3 (lmzip32)"
#endif
