// A small driver of the BGA engine for the benchmark script and for looking at archives by hand.
//
//   bga_tool pack [-lN] [-tN] ARCHIVE.gza|ARCHIVE.bza DIR   every file and directory below DIR,
//                                                         named relative to it
//   bga_tool extract [-tN] ARCHIVE DIR
//   bga_tool test [-tN] ARCHIVE
//   bga_tool list ARCHIVE
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "plugins/bga/ArchiveReader.h"
#include "plugins/bga/ArchiveWriter.h"
#include "plugins/common/SafePath.h"
#include "plugins/common/UniqueFd.h"

using namespace mizuru::bga;
namespace fs = std::filesystem;

namespace {

// Holds what parse() takes from the command line for the four commands. level stays -1 and threads
// 0 when their flags are absent, and both are handed to the engine as they are. arguments keeps
// the remaining words in order, archive first and then the directory; the commands read them with
// at(), so a missing one throws and main returns 1.
struct Options {
    int level = -1;
    unsigned threads = 0;
    std::vector<std::string> arguments;
};

// Starts at index 2 because argv[1] is the command. Flags may stand anywhere: "-l9" gives level 9,
// while a bare "-l" makes stoi throw.
Options parse(int argc, char **argv) {
    Options o;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("-l", 0) == 0)
            o.level = std::stoi(a.substr(2));
        else if (a.rfind("-t", 0) == 0)
            o.threads = static_cast<unsigned>(std::stoul(a.substr(2)));
        else
            o.arguments.push_back(a);
    }
    return o;
}

int pack(const Options &o) {
    const std::string &archive = o.arguments.at(0);
    const fs::path base = o.arguments.at(1);
    WriterOptions options;
    // Only a name ending in lower-case ".bza" selects bzip2; any other name gets gzip.
    options.method = archive.ends_with(".bza") ? Method::Bzip2 : Method::Gzip;
    options.level = o.level;
    options.threads = o.threads;
    mizuru::plugin::UniqueFd fd(::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) {
        std::perror(archive.c_str());
        return 1;
    }
    std::vector<fs::path> paths;
    for (const auto &entry : fs::recursive_directory_iterator(base)) paths.push_back(entry.path());
    // Directory iteration has no fixed order. Sorting makes the member order repeatable and puts a
    // directory ahead of its contents, as "a" sorts before "a/b".
    std::sort(paths.begin(), paths.end());
    ArchiveWriter writer(fd.get(), archive, options);
    for (const fs::path &path : paths) {
        struct stat st {};
        // lstat does not follow symbolic links, so a link is neither a directory nor a regular
        // file below and is left out. An entry that can't be examined is skipped silently.
        if (::lstat(path.c_str(), &st) != 0) continue;
        NewMember member;
        // With base "src", the path "src/a/b.txt" is stored as "a/b.txt".
        member.name = path.lexically_relative(base).string();
        member.modified = st.st_mtime;
        if (S_ISDIR(st.st_mode))
            writer.addDirectory(member);
        else if (S_ISREG(st.st_mode))
            writer.addFile(member, path.string());
    }
    writer.finish();
    return 0;
}

// Writes members below one directory. The sink that open() creates for a file comes back to
// finish(), which commits it.
class ToDirectory : public ExtractHandler {
public:
    explicit ToDirectory(const std::string &dir) : destination_(dir) {}
    std::unique_ptr<ByteSink> open(const Member &m) override {
        const auto relative = mizuru::plugin::safeRelativePath(m.name);
        // Thrown before anything is created for this member.
        if (!relative) throw Error(ErrorKind::BadName, m.name, "would be written outside the destination");
        if (m.isDirectory) {
            destination_.makeDirectory(*relative);
            return nullptr;
        }
        return std::make_unique<ExtractedFileSink>(destination_.createFile(*relative));
    }
    void finish(const Member &m, std::unique_ptr<ByteSink> sink, std::exception_ptr error) override {
        // Rethrowing first keeps a failed member from being committed.
        if (error) std::rethrow_exception(error);
        // The cast relies on open() creating no other kind of sink.
        static_cast<ExtractedFileSink &>(*sink).file().commit(std::nullopt, m.modified());
    }

private:
    mizuru::plugin::Destination destination_;
};

int extract(const Options &o) {
    ArchiveReader reader(o.arguments.at(0));
    ToDirectory handler(o.arguments.at(1));
    std::vector<const Member *> members;
    for (const Member &m : reader.members()) members.push_back(&m);
    extractMembers(reader, members, handler, ExtractOptions{o.threads, {}});
    return 0;
}

int test(const Options &o) {
    ArchiveReader reader(o.arguments.at(0));
    // Failures are collected, so all those returned are printed before the exit status becomes 1.
    const std::vector<Error> failures = checkArchive(reader, ExtractOptions{o.threads, {}});
    for (const Error &e : failures) std::fprintf(stderr, "%s\n", e.what());
    std::printf("%zu members, %zu failures\n", reader.members().size(), failures.size());
    return failures.empty() ? 0 : 1;
}

int list(const Options &o) {
    ArchiveReader reader(o.arguments.at(0));
    // A member without a payload CRC shows 00000000.
    for (const Member &m : reader.members())
        std::printf("%-5s %-6s %10u %10u %08x %s%s\n", m.methodText().c_str(), m.stored ? "stored" : "packed",
                    m.originalSize, m.compressedSize, m.payloadCrc.value_or(0), m.name.c_str(),
                    m.problem ? (std::string("  [") + m.problem->what() + "]").c_str() : "");
    if (reader.trailingProblem()) std::printf("after the last member: %s\n", reader.trailingProblem()->what());
    return 0;
}

}  // namespace

// Returns 2 for wrong usage or an unknown command and 1 for an exception; otherwise the command's
// own result.
int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bga_tool pack|extract|test|list [-lN] [-tN] ARCHIVE [DIR]\n");
        return 2;
    }
    try {
        const std::string command = argv[1];
        const Options o = parse(argc, argv);
        if (command == "pack") return pack(o);
        if (command == "extract") return extract(o);
        if (command == "test") return test(o);
        if (command == "list") return list(o);
        std::fprintf(stderr, "unknown command %s\n", command.c_str());
        return 2;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bga_tool: %s\n", e.what());
        return 1;
    }
}
