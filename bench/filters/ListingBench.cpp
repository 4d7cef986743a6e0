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

// The machine may be shared, so each figure is given as the best and the median of the runs:
// the best is the cost of the work itself, the median what a user would see at that load.
struct Timing {
    double best, median;
};

Timing Summarise(std::vector<double> seconds) {
    std::sort(seconds.begin(), seconds.end());
    return {seconds.front(), seconds[seconds.size() / 2]};
}

// Seconds for one listing; `count` receives the number of names listed.
double TimeListing(const fs::path& root, std::size_t& count) {
    mizuru::TArchiverOptions options;
    options.r = 1;
    bool abort = false;
    auto start = Clock::now();
    auto list = mizuru::ExpandFileList(options, root.string(), {std::string("*.*")}, abort, {});
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    count = list->Count();
    return seconds;
}

// Seconds for `find DIR -type f | sort` through /bin/sh, reading all of its output.
double TimeFind(const fs::path& root, std::size_t& count) {
    std::string command = "find '" + root.string() + "' -type f | sort";
    auto start = Clock::now();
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
    return std::chrono::duration<double>(Clock::now() - start).count();
}

long PeakKilobytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Result {
    int files;
    Timing listing, find;
};

Result Measure(const fs::path& root, int files) {
    MakeTree(root, files);
    std::size_t listed = 0, found = 0;
    TimeListing(root, listed);  // warm the directory cache for both
    TimeFind(root, found);
    std::vector<double> listing, find;
    for (int i = 0; i < kRepetitions; ++i) {
        listing.push_back(TimeListing(root, listed));
        find.push_back(TimeFind(root, found));
    }
    if (listed != static_cast<std::size_t>(files) || found != static_cast<std::size_t>(files)) {
        std::fprintf(stderr, "expected %d files, listed %zu, find found %zu\n", files, listed, found);
        std::exit(1);
    }
    Result result{files, Summarise(listing), Summarise(find)};
    std::printf("%6d files: ExpandFileList best %8.2f ms, median %8.2f ms | find | sort best %8.2f ms, "
                "median %8.2f ms | ratio best %.2f, median %.2f | peak RSS %ld KiB\n",
                files, result.listing.best * 1e3, result.listing.median * 1e3, result.find.best * 1e3,
                result.find.median * 1e3, result.listing.best / result.find.best,
                result.listing.median / result.find.median, PeakKilobytes());
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const char* locale = std::setlocale(LC_ALL, "");
    int small = argc > 2 ? std::atoi(argv[1]) : 5000;
    int large = argc > 2 ? std::atoi(argv[2]) : 50000;
    const char* tmp = std::getenv("TMPDIR");
    fs::path base = fs::path(tmp && *tmp ? tmp : "/tmp") / ("mizuru-listing-bench-" + std::to_string(::getpid()));

    std::printf("%d runs each, recursive \"*.*\", %d files a directory, %d subdirectories a directory\n",
                kRepetitions, kFilesPerDirectory, kSubdirectoriesPerDirectory);
    std::printf("locale: %s\n", locale ? locale : "C (the environment's could not be set)");
    std::printf("peak RSS before listing: %ld KiB\n", PeakKilobytes());
    Result a = Measure(base / "small", small);
    Result b = Measure(base / "large", large);
    fs::remove_all(base);

    double n = static_cast<double>(b.files) / a.files;
    double nLogN = n * std::log(static_cast<double>(b.files)) / std::log(static_cast<double>(a.files));
    std::printf("growth %d -> %d files (best): ExpandFileList x%.2f, find | sort x%.2f (n x%.1f, n log n x%.1f)\n",
                a.files, b.files, b.listing.best / a.listing.best, b.find.best / a.find.best, n, nLogN);
    return 0;
}
