/*
 * Wraps getcwd and chdir; a change made here moves the base of relative paths for every thread of
 * the process.
 */
#include "platform/Directory.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/Errors.h"

namespace mizuru::platform {

std::string GetCurrentDir() {
    std::vector<char> buffer(4096);
    // ERANGE means the path didn't fit, so the buffer doubles and getcwd runs again.
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) throw EInOutError("Cannot read the current directory", ".", errno);
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

bool SetCurrentDir(const std::string& dir) { return ::chdir(dir.c_str()) == 0; }

void ChDir(const std::string& dir) {
    if (::chdir(dir.c_str()) != 0) throw EInOutError("Cannot change to directory", dir, errno);
}

}  // namespace mizuru::platform
