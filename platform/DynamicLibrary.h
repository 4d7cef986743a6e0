// Loading archiver libraries by the Windows-style names the component asks for.
//
// "UNLHA32.DLL" is the shared object "libunlha32.so": "lib", the lower-case name without
// ".dll", ".so". It is searched in LD_LIBRARY_PATH first, then in the program's private
// library directory, then in the system's directories.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mizuru::platform {

using HMODULE = uint32_t;  // 0 = none

// The shared-object file name for a library name ("ZIP32J.DLL" -> "libzip32j.so").
std::string SharedObjectName(const std::string& libraryName);

// Loads the library; 0 when it cannot be found or loaded. Loading one that is loaded already
// returns the same handle.
HMODULE LoadLibrary(const std::string& libraryName);
// Unloads it; false for an unknown handle.
bool FreeLibrary(HMODULE module);
// The address of an entry point; nullptr when the library lacks it or the handle is unknown.
void* GetProcAddress(HMODULE module, const char* entryName);
// The loaded library's full path; empty for an unknown handle.
std::string GetModuleFileName(HMODULE module);
// Replaces the whole search with these directories, in order (tests use it to make a library
// missing or to put stand-ins in its place); nullopt returns to the normal search.
void SetLibrarySearchOverride(std::optional<std::vector<std::string>> directories);

// Why the last LoadLibrary of this thread failed (the loader's words), for diagnostics.
std::string LastLoadError();

}  // namespace mizuru::platform
