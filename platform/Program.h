// Where the program and its own files are.
#pragma once

#include <string>
#include <vector>

namespace mizuru::platform {

// The running program's full path and directory (with a trailing '/').
std::string ProgramPath();
std::string ProgramDirectory();

// The program's private directory of archiver libraries: "lib/mizuru" beside the platform
// library itself, which holds for the build tree's stage directory and for an installed tree.
std::string PrivateLibraryDirectory();

// Directories searched for data files (self-extractor stubs and the like), in order: the
// program's own directory, its installed data directory (../share/mizuru), then PATH.
std::vector<std::string> DataSearchPath();

// The full path of the first file called `name` on the data search path; empty if none.
std::string SearchDataFile(const std::string& name);

}  // namespace mizuru::platform
