/*
 * Asks the system where the running program and this library are, and looks up data files by name.
 * SearchDataFile tries the directories of DataSearchPath in order and takes the first hit, so a
 * file beside the program wins over one on PATH.
 */
#include "platform/Program.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/FileNames.h"

namespace mizuru::platform {

std::string ProgramPath() {
    std::vector<char> buffer(4096);
    // readlink adds no terminating zero, so the string is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return {};
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

std::string ProgramDirectory() { return ExtractFilePath(ProgramPath()); }

std::string PrivateLibraryDirectory() {
    Dl_info info{};
    // The address of a function in this library makes dladdr report the file that contains it,
    // which need not be the program.
    if (::dladdr(reinterpret_cast<void*>(&PrivateLibraryDirectory), &info) == 0 || !info.dli_fname)
        return {};
    return ExtractFilePath(ExpandFileName(info.dli_fname)) + "mizuru/";
}

std::vector<std::string> DataSearchPath() {
    std::vector<std::string> dirs;
    std::string programDir = ProgramDirectory();
    if (!programDir.empty()) {
        dirs.push_back(programDir);
        dirs.push_back(ExpandFileName(programDir + "../share/mizuru") + "/");
    }
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest(path);
        while (true) {
            std::size_t colon = rest.find(':');
            std::string dir(rest.substr(0, colon));
            // An empty PATH element means the current directory: "a::b" searches a, then ".", then
            // b.
            if (dir.empty()) dir = ".";
            dirs.push_back(IncludeTrailingPathDelimiter(dir));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return dirs;
}

std::string SearchDataFile(const std::string& name) {
    if (name.empty()) return {};
    for (const auto& dir : DataSearchPath()) {
        std::string candidate = dir + name;
        if (FileExists(candidate)) return ExpandFileName(candidate);
    }
    return {};
}

}  // namespace mizuru::platform
