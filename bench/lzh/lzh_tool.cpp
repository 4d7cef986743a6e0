// A small driver of the LZH engine for the benchmark script and for checking archives by
// hand: pack files into a new archive, extract an archive, test every member's CRC.
//
//   lzh_tool pack -lh5|-lh6|-lh7|-lh0 ARCHIVE FILE...   (members named as given)
//   lzh_tool extract ARCHIVE DIR
//   lzh_tool test ARCHIVE
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "plugins/lzh/Archive.h"
#include "plugins/lzh/Error.h"

using namespace mizuru::lzh;

namespace {

// Adds the files in the order given. A directory gets one entry and is not descended into, so the
// files in it have to be named as well. A failed stat returns 1 at once, before writer.finish() is
// reached.
int pack(const std::string &methodText, const std::string &archive, int count, char **files) {
    // -lh5 has no test of its own: it is what remains when the other three texts do not match, so
    // a new method needs an arm above the last one.
    Method method = methodText == "-lh0"   ? Method::Store
                    : methodText == "-lh6" ? Method::Lh6
                    : methodText == "-lh7" ? Method::Lh7
                                           : Method::Lh5;
    OutputFile out(archive);
    ArchiveWriter writer(out);
    for (int i = 0; i < count; ++i) {
        struct stat st {};
        // stat follows symbolic links, so a link given here is packed as the file or directory it
        // points to.
        if (::stat(files[i], &st) != 0) {
            std::fprintf(stderr, "cannot stat %s\n", files[i]);
            return 1;
        }
        ArchiveWriter::FileInfo info;
        info.name = files[i];
        info.mtime = st.st_mtime;
        info.mode = static_cast<uint16_t>(st.st_mode);
        if (S_ISDIR(st.st_mode)) {
            writer.addDirectory(info);
            continue;
        }
        info.sizeHint = static_cast<uint64_t>(st.st_size);
        InputFile in(files[i]);
        writer.addFile(info, in, method);
    }
    writer.finish();
    return 0;
}

int extract(const std::string &archive, const std::string &dir) {
    ArchiveReader reader(archive);
    for (const Member &m : reader.members()) {
        std::filesystem::path target = std::filesystem::path(dir) / m.path;
        if (m.isDirectory()) {
            std::filesystem::create_directories(target);
            continue;
        }
        if (m.isSymlink()) continue;
        // A member can lie in a folder that has no directory entry before it, such as a/b.txt with
        // no entry for a, so the parent is made here.
        std::filesystem::create_directories(target.parent_path());
        OutputFile out(target.string());
        reader.extract(m, out);
        out.finish(false);  // as the other extractors do: no sync
    }
    return 0;
}

int test(const std::string &archive) {
    ArchiveReader reader(archive);
    for (const Member &m : reader.members()) {
        // Runs before the print, so a member's line appears only once verify has returned; an
        // Error thrown here ends the listing and main returns 1.
        reader.verify(m);
        std::printf("%s %s %llu %llu\n", m.method.c_str(), m.path.c_str(),
                    static_cast<unsigned long long>(m.compressedSize), static_cast<unsigned long long>(m.originalSize));
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        // The files start at argv[4]: "pack -lh5 a.lzh x y" has argc 6 and passes 2 of them. With
        // no FILE the call falls through to the usage text and status 2.
        if (argc >= 4 && std::strcmp(argv[1], "pack") == 0 && argc >= 5)
            return pack(argv[2], argv[3], argc - 4, argv + 4);
        if (argc == 4 && std::strcmp(argv[1], "extract") == 0) return extract(argv[2], argv[3]);
        if (argc == 3 && std::strcmp(argv[1], "test") == 0) return test(argv[2]);
    } catch (const Error &e) {
        std::fprintf(stderr, "lzh_tool: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: lzh_tool pack -lh5|-lh6|-lh7|-lh0 ARCHIVE FILE... | extract ARCHIVE DIR | test ARCHIVE\n");
    return 2;
}
