// Times whole calls of libunlha32.so's command entry, as the component makes them: loads the
// library, runs the command text `repeat` times (removing the archive it names before each
// run when asked) and prints the median and the fastest call in milliseconds.
//
//   unlha_call LIBRARY REPEAT ARCHIVE_TO_REMOVE "command text"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "mizuru/arcapi.h"

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: unlha_call LIBRARY REPEAT ARCHIVE_TO_REMOVE COMMAND\n");
        return 2;
    }
    void *lib = ::dlopen(argv[1], RTLD_NOW);
    if (!lib) {
        std::fprintf(stderr, "%s\n", ::dlerror());
        return 2;
    }
    auto unlha = reinterpret_cast<MZ_COMMAND_PROC>(::dlsym(lib, "Unlha"));
    if (!unlha) {
        std::fprintf(stderr, "no Unlha entry\n");
        return 2;
    }
    const int repeat = std::max(1, std::atoi(argv[2]));
    std::vector<double> ms;
    char output[8192];
    for (int i = 0; i < repeat; ++i) {
        ::unlink(argv[3]);
        auto start = std::chrono::steady_clock::now();
        int32_t code = unlha(0, argv[4], output, sizeof output);
        auto end = std::chrono::steady_clock::now();
        if (code != 0) {
            std::fprintf(stderr, "Unlha returned %d: %s\n", code, output);
            return 1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("median %.2f ms, fastest %.2f ms over %d calls\n", ms[ms.size() / 2], ms.front(), repeat);
    return 0;
}
