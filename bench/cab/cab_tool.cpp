// A driver of the CAB engine alone, for profiling it (bench/zip_cab_vs_peers.py compares whole
// calls with the peers).
//   cab_tool pack ARCHIVE DIR        packs every file under DIR (names relative to DIR), MSZIP
//   cab_tool extract ARCHIVE DIR     extracts every member into DIR
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "plugins/cab/CabExtract.h"
#include "plugins/cab/CabWriter.h"

namespace fs = std::filesystem;

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: cab_tool pack|extract ARCHIVE DIR\n");
        return 2;
    }
    const std::string command = argv[1], archive = argv[2], dir = argv[3];
    try {
        if (command == "pack") {
            std::vector<mizuru::cab::PackEntry> entries;
            for (const auto &entry : fs::recursive_directory_iterator(dir))
                if (entry.is_regular_file())
                    entries.push_back({fs::relative(entry.path(), dir).string(), entry.path().string()});
            mizuru::cab::packCabinet(archive, entries, {});
        } else if (command == "extract") {
            mizuru::cab::Cabinet cabinet(archive);
            mizuru::cab::ExtractOptions options;
            options.overwrite = true;
            mizuru::cab::extractMembers(cabinet, dir, options);
        } else {
            std::fprintf(stderr, "unknown command %s\n", command.c_str());
            return 2;
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "cab_tool: %s\n", error.what());
        return 1;
    }
    return 0;
}
