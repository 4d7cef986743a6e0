/*
 * Keeps a table of opened shared objects and hands out handles that are table positions plus one.
 * LoadLibrary turns the name into a file name, searches for it and records the dlopen handle; the
 * calls that take a handle look it up under modulesMutex. Each successful load needs its own
 * FreeLibrary, and the last one empties the slot. Slots are never removed, so handles already
 * given out keep their meaning.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/FileNames.h"
#include "platform/Program.h"

namespace mizuru::platform {
namespace {

struct LoadedModule {
    void* handle = nullptr;
    int loads = 0;
};

std::mutex modulesMutex;
std::vector<LoadedModule> modules;  // handle value = index + 1
thread_local std::string lastLoadError;
std::optional<std::vector<std::string>> searchOverride;  // guarded by modulesMutex

void* OpenFirstFound(const std::string& fileName,
                     const std::optional<std::vector<std::string>>& overrideDirectories) {
    auto tryPath = [&](const std::string& dir) -> void* {
        if (dir.empty()) return nullptr;
        std::string path = IncludeTrailingPathDelimiter(dir) + fileName;
        // An absent file is passed over silently; one that is there but fails to load leaves its
        // error text, and the search goes on.
        if (!FileExists(path)) return nullptr;
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) lastLoadError = ::dlerror();
        return handle;
    };
    if (overrideDirectories) {
        for (const auto& dir : *overrideDirectories)
            if (void* h = tryPath(dir)) return h;
        return nullptr;
    }
    if (const char* env = std::getenv("LD_LIBRARY_PATH")) {
        // An empty item, as in "a::b", is skipped by tryPath; with no colon left, substr takes the
        // whole rest and the loop ends.
        std::string_view rest(env);
        while (true) {
            std::size_t colon = rest.find(':');
            if (void* h = tryPath(std::string(rest.substr(0, colon)))) return h;
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    if (void* h = tryPath(PrivateLibraryDirectory())) return h;
    if (void* h = tryPath(ProgramDirectory() + "../lib/mizuru")) return h;
    // The system's own search (ld.so.cache, the default directories).
    void* handle = ::dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) lastLoadError = ::dlerror();
    return handle;
}

// The caller holds modulesMutex. Zero, a number past the table and a freed slot give nullptr; the
// pointer is good only until modules grows.
LoadedModule* Find(HMODULE module) {
    if (module == 0 || module > modules.size() || !modules[module - 1].handle) return nullptr;
    return &modules[module - 1];
}

}  // namespace

std::string SharedObjectName(const std::string& libraryName) {
    std::string base = libraryName;
    std::transform(base.begin(), base.end(), base.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The name is lower-case by now, so ".DLL" matches too; the length test leaves a bare ".dll"
    // whole, giving "lib.dll.so".
    if (base.size() > 4 && base.ends_with(".dll")) base.resize(base.size() - 4);
    return "lib" + base + ".so";
}

HMODULE LoadLibrary(const std::string& libraryName) {
    lastLoadError.clear();
    if (libraryName.empty()) return 0;
    std::optional<std::vector<std::string>> overrideDirectories;
    {
        std::lock_guard lock(modulesMutex);
        // Copied so that the search runs without the mutex, on which a library calling LoadLibrary
        // while it loads would otherwise deadlock.
        overrideDirectories = searchOverride;
    }
    void* handle = OpenFirstFound(SharedObjectName(libraryName), overrideDirectories);
    if (!handle) return 0;
    std::lock_guard lock(modulesMutex);
    for (std::size_t i = 0; i < modules.size(); ++i) {
        if (modules[i].handle == handle) {
            // dlopen counted this load too; keep one count per handle of ours.
            ++modules[i].loads;
            return static_cast<HMODULE>(i + 1);
        }
    }
    modules.push_back({handle, 1});
    return static_cast<HMODULE>(modules.size());
}

bool FreeLibrary(HMODULE module) {
    std::lock_guard lock(modulesMutex);
    LoadedModule* loaded = Find(module);
    if (!loaded) return false;
    ::dlclose(loaded->handle);
    // dlclose undoes one dlopen, so loads falls in step with it; clearing the slot at zero makes
    // the handle unknown from then on.
    if (--loaded->loads == 0) loaded->handle = nullptr;
    return true;
}

void* GetProcAddress(HMODULE module, const char* entryName) {
    std::lock_guard lock(modulesMutex);
    LoadedModule* loaded = Find(module);
    if (!loaded || !entryName) return nullptr;
    return ::dlsym(loaded->handle, entryName);
}

std::string GetModuleFileName(HMODULE module) {
    std::lock_guard lock(modulesMutex);
    LoadedModule* loaded = Find(module);
    if (!loaded) return {};
    link_map* map = nullptr;
    if (::dlinfo(loaded->handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return {};
    // The loader's name for the library may be relative if the search directory was.
    return ExpandFileName(map->l_name);
}

void SetLibrarySearchOverride(std::optional<std::vector<std::string>> directories) {
    std::lock_guard lock(modulesMutex);
    searchOverride = std::move(directories);
}

std::string LastLoadError() { return lastLoadError; }

}  // namespace mizuru::platform
