// The exported entry points. This file is compiled once per library; MIZURU_ZIP32_FLAVOUR
// chooses which entries it exports:
//   1 libunzip32: UnZip, UnZipOpenArchive ... UnZipKillOwnerWindowEx
//   2 libzip32j:  Zip
//   3 liblmzip32: Zip, and the extracting entries spelled "Unzip..."
#include "mizuru/arcapi.h"
#include "plugins/zip32/ZipLibrary.h"

#ifndef MIZURU_ZIP32_FLAVOUR
#error "MIZURU_ZIP32_FLAVOUR must be 1 (unzip32), 2 (zip32j) or 3 (lmzip32)"
#endif

#define ZIP32_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using mizuru::zip32::Flavour;
using mizuru::zip32::LibraryState;

LibraryState &Library() {
#if MIZURU_ZIP32_FLAVOUR == 1
    static LibraryState state(Flavour::Unzip32);
#elif MIZURU_ZIP32_FLAVOUR == 2
    static LibraryState state(Flavour::Zip32j);
#else
    static LibraryState state(Flavour::Lmzip32);
#endif
    return state;
}

}  // namespace

#if MIZURU_ZIP32_FLAVOUR != 1
ZIP32_EXPORT int32_t Zip(MZ_HWND window, const char *command, char *output, uint32_t size) {
    return mizuru::zip32::RunZipCommand(Library(), window, command, output, size);
}
#endif

#if MIZURU_ZIP32_FLAVOUR != 2
// The extracting entries: "UnZip..." in libunzip32, "Unzip..." in liblmzip32.
#if MIZURU_ZIP32_FLAVOUR == 1
#define ZIP32_ENTRY(suffix) UnZip##suffix
#define ZIP32_COMMAND UnZip
#else
#define ZIP32_ENTRY(suffix) Unzip##suffix
#define ZIP32_COMMAND Unzip
#endif

ZIP32_EXPORT int32_t ZIP32_COMMAND(MZ_HWND window, const char *command, char *output, uint32_t size) {
    return mizuru::zip32::RunUnzipCommand(Library(), window, command, output, size);
}

ZIP32_EXPORT MZ_HARC ZIP32_ENTRY(OpenArchive)(MZ_HWND, const char *archive, uint32_t) {
    return mizuru::zip32::OpenArchive(Library(), archive);
}

ZIP32_EXPORT int32_t ZIP32_ENTRY(CloseArchive)(MZ_HARC archive) { return Library().archives.close(archive); }

ZIP32_EXPORT int32_t ZIP32_ENTRY(FindFirst)(MZ_HARC archive, const char *wildcard, void *info) {
    return Library().archives.findFirst(archive, wildcard, info);
}

ZIP32_EXPORT int32_t ZIP32_ENTRY(FindNext)(MZ_HARC archive, void *info) {
    return Library().archives.findNext(archive, info);
}

ZIP32_EXPORT int32_t ZIP32_ENTRY(ExtractMem)(MZ_HWND window, const char *command, void *buffer, uint32_t size,
                                             void *, void *, uint32_t *written) {
    return mizuru::zip32::ExtractMem(Library(), window, command, buffer, size, written);
}

ZIP32_EXPORT int32_t ZIP32_ENTRY(CheckArchive)(const char *archive, int32_t mode) {
    return mizuru::zip32::CheckArchive(archive, mode);
}

ZIP32_EXPORT int32_t ZIP32_ENTRY(SetOwnerWindowEx)(MZ_HWND window, void *callback) {
    return Library().owners.set(window, callback) ? 1 : 0;
}

ZIP32_EXPORT int32_t ZIP32_ENTRY(KillOwnerWindowEx)(MZ_HWND window) { return Library().owners.kill(window) ? 1 : 0; }
#endif
