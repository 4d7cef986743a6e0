// libunlha32.so loaded with dlopen from the build tree, its entries bound by name, and a few
// helpers to run command texts against it.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>

#include "mizuru/arcapi.h"
#include "tests/lzh/LzhTestSupport.h"

namespace unlhatest {

struct UnlhaApi {
    MZ_COMMAND_PROC command = nullptr;
    MZ_OPENARCHIVE_PROC openArchive = nullptr;
    MZ_CLOSEARCHIVE_PROC closeArchive = nullptr;
    MZ_FINDFIRST_PROC findFirst = nullptr;
    MZ_FINDNEXT_PROC findNext = nullptr;
    MZ_EXTRACTMEM_PROC extractMem = nullptr;
    MZ_CHECKARCHIVE_PROC checkArchive = nullptr;
    MZ_SETOWNERWINDOWEX_PROC setOwnerWindow = nullptr;
    MZ_KILLOWNERWINDOWEX_PROC killOwnerWindow = nullptr;

    static const UnlhaApi &get() {
        static UnlhaApi api = load();
        return api;
    }

private:
    static UnlhaApi load() {
        UnlhaApi api;
        void *lib = ::dlopen(MIZURU_TEST_PLUGIN_DIR "/libunlha32.so", RTLD_NOW | RTLD_LOCAL);
        if (!lib) throw std::runtime_error(std::string("cannot load libunlha32.so: ") + ::dlerror());
        auto bind = [lib](const char *name) {
            void *p = ::dlsym(lib, name);
            if (!p) throw std::runtime_error(std::string("missing entry ") + name);
            return p;
        };
        api.command = reinterpret_cast<MZ_COMMAND_PROC>(bind("Unlha"));
        api.openArchive = reinterpret_cast<MZ_OPENARCHIVE_PROC>(bind("UnlhaOpenArchive"));
        api.closeArchive = reinterpret_cast<MZ_CLOSEARCHIVE_PROC>(bind("UnlhaCloseArchive"));
        api.findFirst = reinterpret_cast<MZ_FINDFIRST_PROC>(bind("UnlhaFindFirst"));
        api.findNext = reinterpret_cast<MZ_FINDNEXT_PROC>(bind("UnlhaFindNext"));
        api.extractMem = reinterpret_cast<MZ_EXTRACTMEM_PROC>(bind("UnlhaExtractMem"));
        api.checkArchive = reinterpret_cast<MZ_CHECKARCHIVE_PROC>(bind("UnlhaCheckArchive"));
        api.setOwnerWindow = reinterpret_cast<MZ_SETOWNERWINDOWEX_PROC>(bind("UnlhaSetOwnerWindowEx"));
        api.killOwnerWindow = reinterpret_cast<MZ_KILLOWNERWINDOWEX_PROC>(bind("UnlhaKillOwnerWindowEx"));
        return api;
    }
};

struct CommandResult {
    int32_t code = -1;
    std::string output;
};

// Runs a command text through Unlha with an 8 KiB output buffer, as the drop window does.
inline CommandResult unlha(const std::string &text, MZ_HWND window = 0) {
    char output[8192] = {};
    CommandResult r;
    r.code = UnlhaApi::get().command(window, text.c_str(), output, sizeof output);
    r.output = output;
    return r;
}

// Member names as FindFirst/FindNext list them.
inline std::vector<MZ_INDIVIDUALINFO> listArchive(const std::string &archive) {
    const UnlhaApi &api = UnlhaApi::get();
    std::vector<MZ_INDIVIDUALINFO> members;
    MZ_HARC h = api.openArchive(0, archive.c_str(), 0);
    if (!h) return members;
    MZ_INDIVIDUALINFO info{};
    for (int32_t r = api.findFirst(h, "*", &info); r == 0; r = api.findNext(h, &info))
        members.push_back(info);
    api.closeArchive(h);
    return members;
}

inline std::vector<std::string> memberNames(const std::string &archive) {
    std::vector<std::string> names;
    for (const auto &m : listArchive(archive)) names.push_back(m.szFileName);
    return names;
}

}  // namespace unlhatest
