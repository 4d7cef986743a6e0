/*
 * Checks the guard that stops an archive from unpacking to far more than its own size. An
 * ExpansionGuard derives one allowance from the archive's size and an ExpansionLimit, then charges
 * it through admit, with sizes declared ahead, or through count, with bytes as they are written.
 * Going past the allowance throws an ArchiverError, which codeOf turns into a code to compare. A
 * command switch lifts the limit.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "plugins/common/ArchiverError.h"
#include "plugins/common/ExpansionLimit.h"

using namespace mizuru::plugin;

namespace {

// The code and message of what `action` throws; 0 when it throws nothing.
template <class Action>
int32_t codeOf(Action &&action, std::string *message = nullptr) {
    try {
        action();
    } catch (const ArchiverError &error) {
        if (message) *message = error.what();
        return error.code();
    }
    return 0;
}

}  // namespace

TEST(ExpansionLimit, AllowanceIsTheFloorOrTheRatioTimesTheArchive) {
    EXPECT_EQ(ExpansionGuard(100, {}).allowance(), kExpansionFloor);
    // 1,048,576 x 10,000 = 10,485,760,000 bytes is above the floor, while the 100 x 10,000 =
    // 1,000,000 of the line before does not exceed it, so the floor applied there.
    EXPECT_EQ(ExpansionGuard(1 << 20, {}).allowance(), (uint64_t{1} << 20) * 10'000);
    EXPECT_EQ(ExpansionGuard(UINT64_MAX / 2, {}).allowance(), UINT64_MAX) << "saturates, never wraps";
    EXPECT_EQ(ExpansionGuard(100, {true}).allowance(), UINT64_MAX);
    // Deflate gains at most about 1,032:1, on zeros: 4 GiB of them packed so still extract.
    ExpansionGuard deflated((uint64_t{4} << 30) / 1032, {});
    // 4 GiB / 1032 is 4,161,790 bytes, and 10,000 times that is about 41.6 GB, well over the 4.29
    // GB declared.
    EXPECT_EQ(codeOf([&] { deflated.admit("zeros", uint64_t{4} << 30); }), 0);
}

TEST(ExpansionLimit, DeclaredSizesAndWrittenBytesCountAcrossMembers) {
    const ExpansionLimit small{false, 100, 1000};  // allowance max(1000, 100 x 5) = 1000
    std::string message;

    ExpansionGuard declared(5, small);
    EXPECT_EQ(codeOf([&] { declared.admit("a", 600); }), 0);
    EXPECT_EQ(codeOf([&] { declared.admit("b", 400); }), 0) << "exactly the allowance passes";
    EXPECT_EQ(codeOf([&] { declared.admit("bomb", 1); }, &message), MZ_ERROR_EXPANSION_LIMIT);
    EXPECT_NE(message.find("bomb"), std::string::npos) << message;
    EXPECT_NE(message.find("--no-expansion-limit"), std::string::npos) << message;
    // Added plainly to the 1,000 already charged, this size would wrap to 999 and pass.
    EXPECT_EQ(codeOf([&] { declared.admit("huge", UINT64_MAX); }), MZ_ERROR_EXPANSION_LIMIT) << "no wrap";

    // Data whose size no header gives is stopped as it is written.
    ExpansionGuard written(5, small);
    EXPECT_EQ(codeOf([&] { written.count("a", 999); }), 0);
    EXPECT_EQ(codeOf([&] { written.count("a", 1); }), 0);
    EXPECT_EQ(codeOf([&] { written.count("stream", 1); }, &message), MZ_ERROR_EXPANSION_LIMIT);
    EXPECT_NE(message.find("stream"), std::string::npos) << message;

    ExpansionGuard lifted(5, {true, 100, 1000});
    EXPECT_EQ(codeOf([&] {
                  lifted.admit("a", UINT64_MAX);
                  lifted.count("a", UINT64_MAX);
              }),
              0);
}

TEST(ExpansionLimit, CountsFromSeveralThreadsAddUp) {
    // The allowance is the floor, 4,000,000, since 1 x 1 is less. Four threads x 1,000 calls x
    // 1,000 bytes fill it exactly, so no thread throws, and a single lost count would let the last
    // byte through.
    ExpansionGuard guard(1, ExpansionLimit{false, 1, 4000 * 1000});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&guard] {
            for (int i = 0; i < 1000; ++i) guard.count("m", 1000);
        });
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(codeOf([&] { guard.count("m", 1); }), MZ_ERROR_EXPANSION_LIMIT) << "no count was lost";
}

TEST(ExpansionLimit, TheSwitchLiftsIt) {
    CommandSyntax syntax{{"x"}, {{"n", SwitchValue::Number}, noExpansionLimitSwitch()}, {}};
    EXPECT_FALSE(expansionLimitOf(parseCommand("x a.lzh", syntax)).lifted);
    EXPECT_TRUE(expansionLimitOf(parseCommand("x --no-expansion-limit a.lzh", syntax)).lifted);
    // After the archive it is a name, as every token there is.
    const ParsedCommand late = parseCommand("x a.lzh --no-expansion-limit", syntax);
    EXPECT_FALSE(expansionLimitOf(late).lifted);
    EXPECT_EQ(late.names, std::vector<std::string>{"--no-expansion-limit"});
}
