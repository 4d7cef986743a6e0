// mizuru-arc --version: the project's version and the archiver libraries the program finds.
#pragma once

#include <cstdio>

namespace mizuru::cli {

// "mizuru-arc VERSION", then each archiver library by its name with the file it loads from
// (or "not found").
void PrintVersion(std::FILE* out);

}  // namespace mizuru::cli
