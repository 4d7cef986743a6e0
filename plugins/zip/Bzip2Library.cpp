/*
 * Opens libbz2 with dlopen on the first call and hands out its three decoding entry points. The
 * outcome, good or bad, is kept in one static for the process, so a failed load is not tried
 * again: later calls throw with the same reason, each naming its own member.
 */
#include "plugins/zip/Bzip2Library.h"

#include <dlfcn.h>

#include <string>

#include "mizuru/arcapi.h"
#include "plugins/zip/ZipEngine.h"

namespace mizuru::zip::detail {

namespace {

// The name libbz2's package installs it under (its ABI since 1.0).
constexpr const char *kLibraryName = "libbz2.so.1.0";

struct Loaded {
    Bzip2Library entries{};
    std::string error;  // empty when loaded
};

Loaded load() {
    Loaded loaded;
    void *handle = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = ::dlerror();
        loaded.error = why ? why : kLibraryName;
        return loaded;
    }
    auto entry = [&](const char *name) {
        void *address = ::dlsym(handle, name);
        // Only the first missing name is kept. One missing entry is enough to refuse the library,
        // since bzip2Library() looks at nothing but `error`.
        if (!address && loaded.error.empty()) loaded.error = std::string(kLibraryName) + " has no " + name;
        return address;
    };
    loaded.entries.decompressInit =
        reinterpret_cast<decltype(Bzip2Library::decompressInit)>(entry("BZ2_bzDecompressInit"));
    loaded.entries.decompress = reinterpret_cast<decltype(Bzip2Library::decompress)>(entry("BZ2_bzDecompress"));
    loaded.entries.decompressEnd =
        reinterpret_cast<decltype(Bzip2Library::decompressEnd)>(entry("BZ2_bzDecompressEnd"));
    return loaded;
}

}  // namespace

const Bzip2Library &bzip2Library(const std::string &member) {
    // C++ runs this initialiser once, even when several threads arrive together.
    static const Loaded loaded = load();
    if (!loaded.error.empty()) {
        throw ZipError(MZ_ERROR_NOT_SUPPORT, "cannot extract " + member + ": bzip2 data needs libbz2: " + loaded.error);
    }
    return loaded.entries;
}

}  // namespace mizuru::zip::detail
