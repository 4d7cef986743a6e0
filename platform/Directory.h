// The process's current directory.
#pragma once

#include <string>

namespace mizuru::platform {

// The current directory (an absolute path without a trailing '/', except for "/").
std::string GetCurrentDir();
// Makes dir the current directory; false when it cannot be entered.
bool SetCurrentDir(const std::string& dir);
// Makes dir the current directory or raises EInOutError naming it.
void ChDir(const std::string& dir);

}  // namespace mizuru::platform
