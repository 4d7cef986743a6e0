// The temporary files of the archiver libraries, as include/mizuru/arcapi.h documents them:
// ".mizuru-<process id>-<ten random lower-case letters and digits>.tmp".
#pragma once

#include <regex>
#include <string>

namespace mizuru::test_support {

inline bool isLibraryTemporary(const std::string &name) {
    static const std::regex pattern(R"(\.mizuru-[1-9][0-9]*-[a-z0-9]{10}\.tmp)");
    return std::regex_match(name, pattern);
}

}  // namespace mizuru::test_support
