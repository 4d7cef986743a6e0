// One archiver library loaded with dlopen from the build's plugin directory, as the component
// loads it, its nine entries bound by the family prefix ("Bga" -> Bga, BgaOpenArchive, ...),
// with helpers to run a command text and to list an archive.
#pragma once

#include <dlfcn.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "mizuru/arcapi.h"

namespace mizuru::test_support {

class ArchiverLibraryEntries {
public:
    // `file` is the library's file name in the plugin directory ("libbga32.so").
    ArchiverLibraryEntries(const std::string &file, const std::string &prefix) : prefix_(prefix) {
        handle_ = ::dlopen((std::string(MIZURU_TEST_PLUGIN_DIR) + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) throw std::runtime_error(::dlerror());
        command = entry<MZ_COMMAND_PROC>("");
        openArchive = entry<MZ_OPENARCHIVE_PROC>("OpenArchive");
        closeArchive = entry<MZ_CLOSEARCHIVE_PROC>("CloseArchive");
        findFirst = entry<MZ_FINDFIRST_PROC>("FindFirst");
        findNext = entry<MZ_FINDNEXT_PROC>("FindNext");
        extractMem = entry<MZ_EXTRACTMEM_PROC>("ExtractMem");
        checkArchive = entry<MZ_CHECKARCHIVE_PROC>("CheckArchive");
        setOwnerWindow = entry<MZ_SETOWNERWINDOWEX_PROC>("SetOwnerWindowEx");
        killOwnerWindow = entry<MZ_KILLOWNERWINDOWEX_PROC>("KillOwnerWindowEx");
    }
    ~ArchiverLibraryEntries() { ::dlclose(handle_); }
    ArchiverLibraryEntries(const ArchiverLibraryEntries &) = delete;
    ArchiverLibraryEntries &operator=(const ArchiverLibraryEntries &) = delete;

    // Runs a command text with an 8 KiB output buffer, as the drop window gives; the buffer's
    // text lands in `output`.
    int32_t run(const std::string &text, MZ_HWND window = 0) {
        char buffer[8192];
        std::memset(buffer, 'X', sizeof buffer);
        const int32_t result = command(window, text.c_str(), buffer, sizeof buffer);
        output = std::string(buffer, strnlen(buffer, sizeof buffer));
        return result;
    }

    // Every member's record through OpenArchive (probe mode), FindFirst/FindNext and
    // CloseArchive; none when the archive does not open.
    std::vector<MZ_INDIVIDUALINFO> list(const std::string &archive, const char *wildcard = "*") {
        std::vector<MZ_INDIVIDUALINFO> records;
        const MZ_HARC handle = openArchive(0, archive.c_str(), MZ_M_PROBE);
        if (!handle) return records;
        MZ_INDIVIDUALINFO info{};
        for (int32_t r = findFirst(handle, wildcard, &info); r == 0; r = findNext(handle, &info))
            records.push_back(info);
        if (closeArchive(handle) != 0) throw std::runtime_error("CloseArchive failed");
        return records;
    }
    std::vector<std::string> names(const std::string &archive) {
        std::vector<std::string> result;
        for (const MZ_INDIVIDUALINFO &record : list(archive)) result.push_back(record.szFileName);
        return result;
    }

    MZ_COMMAND_PROC command;
    MZ_OPENARCHIVE_PROC openArchive;
    MZ_CLOSEARCHIVE_PROC closeArchive;
    MZ_FINDFIRST_PROC findFirst;
    MZ_FINDNEXT_PROC findNext;
    MZ_EXTRACTMEM_PROC extractMem;
    MZ_CHECKARCHIVE_PROC checkArchive;
    MZ_SETOWNERWINDOWEX_PROC setOwnerWindow;
    MZ_KILLOWNERWINDOWEX_PROC killOwnerWindow;
    std::string output;  // the output buffer's text after run()

private:
    template <class Proc>
    Proc entry(const std::string &operation) {
        const std::string name = prefix_ + operation;
        auto proc = reinterpret_cast<Proc>(::dlsym(handle_, name.c_str()));
        if (!proc) throw std::runtime_error("missing entry " + name);
        return proc;
    }
    std::string prefix_;
    void *handle_ = nullptr;
};

}  // namespace mizuru::test_support
