// A small driver of the ARJ engine for the benchmark script and for checking archives by
// hand: list members, extract an archive into a directory, test every member's CRC-32.
//
//   arj_tool list ARCHIVE
//   arj_tool extract ARCHIVE DIR
//   arj_tool test ARCHIVE
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "plugins/arj/Archive.h"
#include "plugins/lzh/Error.h"

using namespace mizuru::arj;

namespace {

// The bench tool writes only below its directory: absolute names and ".." are skipped.
bool staysInside(const std::string &path) {
    if (path.empty() || path[0] == '/') return false;
    for (const auto &part : std::filesystem::path(path))
        if (part == "..") return false;
    return true;
}

int list(const std::string &archive) {
    ArchiveReader reader(archive);
    for (const Member &m : reader.members()) {
        char when[32] = "";
        std::time_t t = static_cast<std::time_t>(m.modified);
        std::tm tm{};
        if (localtime_r(&t, &tm)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
        std::printf("%u %c %12" PRIu64 " %12" PRIu64 " %08" PRIx32 " %s %s\n", m.method,
                    m.isDirectory() ? 'd'
                    : m.isFile()    ? '-'
                                    : '?',
                    m.originalSize, m.compressedSize, m.crc, when, m.path.c_str());
    }
    return 0;
}

int extract(const std::string &archive, const std::string &dir) {
    ArchiveReader reader(archive);
    int status = 0;
    for (const Member &m : reader.members()) {
        if (!staysInside(m.path)) {
            std::fprintf(stderr, "arj_tool: skipped %s\n", m.path.c_str());
            status = 1;
            continue;
        }
        std::filesystem::path target = std::filesystem::path(dir) / m.path;
        if (m.isDirectory()) {
            std::filesystem::create_directories(target);
            continue;
        }
        if (!m.isFile()) continue;
        std::filesystem::create_directories(target.parent_path());
        mizuru::lzh::OutputFile out(target.string());
        reader.extract(m, out);
        out.finish(false);  // as the other extractors do: no sync
    }
    return status;
}

int test(const std::string &archive) {
    ArchiveReader reader(archive);
    for (const Member &m : reader.members()) {
        reader.verify(m);
        std::printf("OK %s\n", m.path.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        if (argc == 3 && std::strcmp(argv[1], "list") == 0) return list(argv[2]);
        if (argc == 4 && std::strcmp(argv[1], "extract") == 0) return extract(argv[2], argv[3]);
        if (argc == 3 && std::strcmp(argv[1], "test") == 0) return test(argv[2]);
    } catch (const Error &e) {
        std::fprintf(stderr, "arj_tool: %s\n", e.what());
        return 1;
    } catch (const mizuru::lzh::Error &e) {  // writing the extracted files
        std::fprintf(stderr, "arj_tool: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: arj_tool list ARCHIVE | extract ARCHIVE DIR | test ARCHIVE\n");
    return 2;
}
