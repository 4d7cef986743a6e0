// A driver of the ZIP archiver libraries for profiling them: it loads libzip32j / libunzip32
// from the build tree and runs one command through their entries, exactly as the archive
// component would (bench/zip_cab_vs_peers.py compares whole calls with the peers).
//
//   zip_bench pack ARCHIVE DIR      packs every file below DIR (level 6, no hidden files)
//   zip_bench extract ARCHIVE DIR   extracts everything into DIR, overwriting
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "mizuru/arcapi.h"

namespace {

MZ_COMMAND_PROC Load(const char *library, const char *entry) {
    std::string path = std::string(MIZURU_BENCH_PLUGIN_DIR) + "/lib" + library + ".so";
    void *handle = dlopen(path.c_str(), RTLD_NOW);
    if (handle == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
        return nullptr;
    }
    return reinterpret_cast<MZ_COMMAND_PROC>(dlsym(handle, entry));
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s pack|extract ARCHIVE DIR\n", argv[0]);
        return 2;
    }
    std::string operation = argv[1], archive = argv[2], dir = argv[3];
    if (dir.back() != '/') dir += '/';
    MZ_COMMAND_PROC entry;
    std::string command;
    if (operation == "pack") {
        entry = Load("zip32j", "Zip");
        command = " -r -6  \"" + archive + "\" \"" + dir + "\" \"*\" ";
    } else if (operation == "extract") {
        entry = Load("unzip32", "UnZip");
        command = "-x -o  \"" + archive + "\" \"" + dir + "\" ";
    } else {
        std::fprintf(stderr, "unknown operation %s\n", operation.c_str());
        return 2;
    }
    if (entry == nullptr) return 2;
    static char output[65536];
    int32_t result = entry(0, command.c_str(), output, sizeof output);
    if (result != 0) std::fprintf(stderr, "result 0x%X\n%s", static_cast<unsigned>(result), output);
    return result == 0 ? 0 : 1;
}
