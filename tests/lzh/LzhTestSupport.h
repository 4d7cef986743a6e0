// Helpers of the LZH tests: a scratch directory, files in and out, and running peer tools (the
// shared ones of tests/support under the names these tests use).
#pragma once

#include <gtest/gtest.h>

#include "support/PeerTestSupport.h"

namespace lzhtest {

namespace fs = std::filesystem;

class ScratchDir : public mizuru::test_support::ScratchDir {
public:
    ScratchDir() : mizuru::test_support::ScratchDir("mizuru-lzh") {}
};

using mizuru::test_support::quote;
using mizuru::test_support::randomBytes;
using mizuru::test_support::readFile;
using mizuru::test_support::requireTools;
using mizuru::test_support::run;
using mizuru::test_support::RunResult;
using mizuru::test_support::textLike;
using mizuru::test_support::writeFile;

}  // namespace lzhtest
