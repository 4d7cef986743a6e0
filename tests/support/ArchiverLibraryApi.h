// An archiver library of the build loaded with dlopen as the component loads it, its common
// entries bound by prefix, and helpers that run command texts, list, check and extract to
// memory through them.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "mizuru/arcapi.h"

namespace mizuru::test_support {

struct CommandResult {
    int32_t code = -1;
    std::string output;
};

struct MemoryResult {
    int32_t code = -1;
    std::string data;  // the bytes written into the buffer
};

class ArchiverLibraryApi {
public:
    // Loads `file` (a name in the build's plug-in directory) and binds the nine entries of
    // `prefix`; throws when the library or an entry is missing.
    ArchiverLibraryApi(const std::string &file, const std::string &prefix) {
        handle_ = ::dlopen((std::string(MIZURU_TEST_PLUGIN_DIR) + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) throw std::runtime_error("cannot load " + file + ": " + ::dlerror());
        command = reinterpret_cast<MZ_COMMAND_PROC>(bind(prefix));
        openArchive = reinterpret_cast<MZ_OPENARCHIVE_PROC>(bind(prefix + "OpenArchive"));
        closeArchive = reinterpret_cast<MZ_CLOSEARCHIVE_PROC>(bind(prefix + "CloseArchive"));
        findFirst = reinterpret_cast<MZ_FINDFIRST_PROC>(bind(prefix + "FindFirst"));
        findNext = reinterpret_cast<MZ_FINDNEXT_PROC>(bind(prefix + "FindNext"));
        extractMem = reinterpret_cast<MZ_EXTRACTMEM_PROC>(bind(prefix + "ExtractMem"));
        checkArchive = reinterpret_cast<MZ_CHECKARCHIVE_PROC>(bind(prefix + "CheckArchive"));
        setOwnerWindow = reinterpret_cast<MZ_SETOWNERWINDOWEX_PROC>(bind(prefix + "SetOwnerWindowEx"));
        killOwnerWindow = reinterpret_cast<MZ_KILLOWNERWINDOWEX_PROC>(bind(prefix + "KillOwnerWindowEx"));
    }
    ArchiverLibraryApi(const ArchiverLibraryApi &) = delete;
    ArchiverLibraryApi &operator=(const ArchiverLibraryApi &) = delete;

    // An entry of the family's own (TarGetArchiveType).
    void *bind(const std::string &name) const {
        void *entry = ::dlsym(handle_, name.c_str());
        if (!entry) throw std::runtime_error("missing entry " + name);
        return entry;
    }

    // Runs a command text with an 8 KiB output buffer, as the drop window does.
    CommandResult run(const std::string &text, MZ_HWND window = 0) const {
        char output[8192] = {};
        CommandResult result;
        result.code = command(window, text.c_str(), output, sizeof output);
        result.output = output;
        return result;
    }

    // The members FindFirst/FindNext give, and what they return after the last: -1 for an
    // archive read to its end, a damaged archive's code; 0 when the archive does not open.
    struct Listing {
        std::vector<MZ_INDIVIDUALINFO> members;
        int32_t end = 0;
    };
    Listing listWithEnd(const std::string &archive, const char *wildcard = "*") const {
        Listing listing;
        const MZ_HARC handle = openArchive(0, archive.c_str(), 0);
        if (!handle) return listing;
        MZ_INDIVIDUALINFO info{};
        int32_t r = findFirst(handle, wildcard, &info);
        for (; r == 0; r = findNext(handle, &info)) listing.members.push_back(info);
        listing.end = r;
        closeArchive(handle);
        return listing;
    }

    // The members FindFirst/FindNext give for every name; empty when the archive does not open.
    std::vector<MZ_INDIVIDUALINFO> list(const std::string &archive, const char *wildcard = "*") const {
        return listWithEnd(archive, wildcard).members;
    }

    std::vector<std::string> names(const std::string &archive) const {
        std::vector<std::string> result;
        for (const MZ_INDIVIDUALINFO &member : list(archive)) result.push_back(member.szFileName);
        return result;
    }

    // ExtractMem with a buffer of `size` bytes.
    MemoryResult extractToMemory(const std::string &text, uint32_t size) const {
        std::string buffer(size, '\0');
        uint32_t written = 0;
        MemoryResult result;
        result.code = extractMem(0, text.c_str(), buffer.data(), size, nullptr, nullptr, &written);
        result.data = buffer.substr(0, written);
        return result;
    }

    MZ_COMMAND_PROC command = nullptr;
    MZ_OPENARCHIVE_PROC openArchive = nullptr;
    MZ_CLOSEARCHIVE_PROC closeArchive = nullptr;
    MZ_FINDFIRST_PROC findFirst = nullptr;
    MZ_FINDNEXT_PROC findNext = nullptr;
    MZ_EXTRACTMEM_PROC extractMem = nullptr;
    MZ_CHECKARCHIVE_PROC checkArchive = nullptr;
    MZ_SETOWNERWINDOWEX_PROC setOwnerWindow = nullptr;
    MZ_KILLOWNERWINDOWEX_PROC killOwnerWindow = nullptr;

private:
    void *handle_ = nullptr;
};

}  // namespace mizuru::test_support
