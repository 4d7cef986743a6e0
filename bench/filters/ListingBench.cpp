// Lists trees of nested directories (recursive, "*.*") with ExpandFileList and, in the same run,
// with `find DIR -type f | sort`, and prints the times, the ratio to find, the growth between
// the sizes and the peak memory.
//
//   mizuru_filters_bench [small large]     (file counts, 5000 and 50000 by default)
//
// The names are sorted in the order of the environment's locale (LANG, LC_ALL), as a program
// that adopts the user's locale would sort them; `sort` uses the same locale.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archives/ArchiverOptions.h"
#include "filters/FILTERS.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFilesPerDirectory = 50;
constexpr int kSubdirectoriesPerDirectory = 10;
constexpr int kRepetitions = 5;

// Fills directories breadth first, kFilesPerDirectory files each, every directory getting
// kSubdirectoriesPerDirectory children, until `files` files exist: a tree three or four levels
// deep for the sizes measured here.
void MakeTree(const fs::path& root, int files) {
    std::vector<fs::path> queue{root};
    fs::create_directories(root);
    int made = 0;
    for (std::size_t next = 0; made < files; ++next) {
        const fs::path dir = queue[next];
        for (int i = 0; i < kFilesPerDirectory && made < files; ++i, ++made) {
            char name[32];
            std::snprintf(name, sizeof name, "File%06d.dat", made);
            std::ofstream(dir / name) << made;
        }
        for (int i = 0; i < kSubdirectoriesPerDirectory && made < files; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "dir%02d", i);
            fs::create_directory(dir / name);
            queue.push_back(dir / name);
        }
    }
}

// One run: wall-clock seconds and the processor seconds (user + system) it used; for find | sort
// the processor time of the shell, find and sort together. On a shared machine the processor
// time is the steadier figure, the wall-clock time is what a user waits.
struct Sample {
    double wall, cpu;
};

double CpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

template <typename Work>
Sample Time(int who, Work work) {
    double cpu = CpuSeconds(who);
    auto start = Clock::now();
    work();
    return {std::chrono::duration<double>(Clock::now() - start).count(), CpuSeconds(who) - cpu};
}

// One listing; `count` receives the number of names listed.
Sample TimeListing(const fs::path& root, std::size_t& count) {
    return Time(RUSAGE_SELF, [&] {
        mizuru::TArchiverOptions options;
        options.r = 1;
        bool abort = false;
        auto list = mizuru::ExpandFileList(options, root.string(), {std::string("*.*")}, abort, {});
        count = list->Count();
    });
}

// `find DIR -type f | sort` through /bin/sh, reading all of its output.
Sample TimeFind(const fs::path& root, std::size_t& count) {
    return Time(RUSAGE_CHILDREN, [&] {
        std::string command = "find '" + root.string() + "' -type f | sort";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) {
            std::perror("popen");
            std::exit(1);
        }
        count = 0;
        char buffer[1 << 16];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            count += static_cast<std::size_t>(std::count(buffer, buffer + n, '\n'));
        ::pclose(pipe);
    });
}

// The best of the runs, by each measure on its own.
Sample Best(const std::vector<Sample>& samples) {
    Sample best = samples.front();
    for (const Sample& s : samples) {
        best.wall = std::min(best.wall, s.wall);
        best.cpu = std::min(best.cpu, s.cpu);
    }
    return best;
}

long PeakKilobytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Result {
    int files;
    Sample listing, find;
};

Result Measure(const fs::path& root, int files) {
    MakeTree(root, files);
    std::size_t listed = 0, found = 0;
    TimeListing(root, listed);  // warm the directory cache for both
    TimeFind(root, found);
    std::vector<Sample> listing, find;
    for (int i = 0; i < kRepetitions; ++i) {
        listing.push_back(TimeListing(root, listed));
        find.push_back(TimeFind(root, found));
    }
    if (listed != static_cast<std::size_t>(files) || found != static_cast<std::size_t>(files)) {
        std::fprintf(stderr, "expected %d files, listed %zu, find found %zu\n", files, listed, found);
        std::exit(1);
    }
    Result r{files, Best(listing), Best(find)};
    std::printf(
        "%6d files: ExpandFileList wall %7.1f ms cpu %7.1f ms | find | sort wall %7.1f ms cpu %7.1f ms"
        " | ratio wall %.2f cpu %.2f | peak RSS %ld KiB\n",
        files, r.listing.wall * 1e3, r.listing.cpu * 1e3, r.find.wall * 1e3, r.find.cpu * 1e3,
        r.listing.wall / r.find.wall, r.listing.cpu / r.find.cpu, PeakKilobytes());
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const char* locale = std::setlocale(LC_ALL, "");
    int small = argc > 2 ? std::atoi(argv[1]) : 5000;
    int large = argc > 2 ? std::atoi(argv[2]) : 50000;
    const char* tmp = std::getenv("TMPDIR");
    fs::path base = fs::path(tmp && *tmp ? tmp : "/tmp") / ("mizuru-listing-bench-" + std::to_string(::getpid()));

    std::printf("best of %d runs, recursive \"*.*\", %d files a directory, %d subdirectories a directory\n",
                kRepetitions, kFilesPerDirectory, kSubdirectoriesPerDirectory);
    std::printf("locale: %s\n", locale ? locale : "C (the environment's could not be set)");
    std::printf("peak RSS before listing: %ld KiB\n", PeakKilobytes());
    Result a = Measure(base / "small", small);
    Result b = Measure(base / "large", large);
    fs::remove_all(base);

    double n = static_cast<double>(b.files) / a.files;
    double nLogN = n * std::log(static_cast<double>(b.files)) / std::log(static_cast<double>(a.files));
    std::printf(
        "growth %d -> %d files: ExpandFileList wall x%.2f cpu x%.2f, find | sort wall x%.2f cpu x%.2f"
        " (n x%.1f, n log n x%.1f)\n",
        a.files, b.files, b.listing.wall / a.listing.wall, b.listing.cpu / a.listing.cpu, b.find.wall / a.find.wall,
        b.find.cpu / a.find.cpu, n, nLogN);
    return 0;
}
