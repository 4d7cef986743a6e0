// libunlha32.so through the tests' library loader (support/ArchiverLibraryApi.h), loaded once,
// and the short helpers the LZH library's tests read best with.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mizuru/arcapi.h"
#include "support/ArchiverLibraryApi.h"
#include "tests/lzh/LzhTestSupport.h"

namespace unlhatest {

using mizuru::test_support::CommandResult;

struct UnlhaApi {
    static const mizuru::test_support::ArchiverLibraryApi &get() {
        static const mizuru::test_support::ArchiverLibraryApi api("libunlha32.so", "Unlha");
        return api;
    }
};

// Runs a command text through Unlha with an 8 KiB output buffer, as the drop window does.
inline CommandResult unlha(const std::string &text, MZ_HWND window = 0) { return UnlhaApi::get().run(text, window); }

// The members FindFirst/FindNext list.
inline std::vector<MZ_INDIVIDUALINFO> listArchive(const std::string &archive) { return UnlhaApi::get().list(archive); }

inline std::vector<std::string> memberNames(const std::string &archive) { return UnlhaApi::get().names(archive); }

}  // namespace unlhatest
