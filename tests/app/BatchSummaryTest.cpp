// The summary box of a drop: said only when there is something to say, a problem only when a
// file was not packed for a reason of its own, and every path of a long list in the details.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/BatchSummary.h"

namespace mizuru::app {
namespace {

TBatchResult Packed(std::vector<std::string> paths) {
    TBatchResult result;
    result.packed = std::move(paths);
    return result;
}

TEST(BatchSummaryTest, NothingToSayWhenEverythingWasPacked) {
    EXPECT_FALSE(SummarizeBatch(Packed({"/d/a", "/d/b"})).has_value());
    EXPECT_FALSE(SummarizeBatch(TBatchResult{}).has_value());
}

TEST(BatchSummaryTest, FoldersAndMissingNamesAreOneLineEachAndNoProblem) {
    TBatchResult result = Packed({"/d/a"});
    result.folders = {"/d/photos", "/d/music"};
    result.notFound = {"/d/gone.txt"};
    auto summary = SummarizeBatch(result);
    ASSERT_TRUE(summary);
    EXPECT_FALSE(summary->problem);
    EXPECT_EQ(summary->text, "Folders are not packed: /d/photos, /d/music\n\nNot found, nothing packed: /d/gone.txt");
}

TEST(BatchSummaryTest, FailuresAreAProblemAndKeepTheFolderLine) {
    TBatchResult result;
    result.failures = {{"/d/a", 32793, "disk full"}};
    result.folders = {"/d/photos"};
    auto summary = SummarizeBatch(result);
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->problem);
    EXPECT_EQ(summary->text, "This file was not packed:\n/d/a\n\nFolders are not packed: /d/photos");
    EXPECT_EQ(summary->details, "/d/a\n  result 32793 (0x8019): disk full\n");
}

TEST(BatchSummaryTest, CancelListsPackedCancelledAndSkippedAndCutsLongLists) {
    TBatchResult result;
    for (int i = 0; i < 12; ++i) result.packed.push_back("/d/p" + std::to_string(i));
    result.cancelled = true;  // between two files: nothing was stopped half-way
    auto summary = SummarizeBatch(result);
    ASSERT_TRUE(summary);
    EXPECT_FALSE(summary->problem);
    std::string packed;
    for (int i = 0; i < 10; ++i) packed += "  /d/p" + std::to_string(i) + "\n";
    EXPECT_EQ(summary->text, "Packing was cancelled.\n\nPacked:\n" + packed +
                                 "  ... and 2 more (see details)\nCancelled: none\nSkipped: none\n");
    EXPECT_NE(summary->details.find("  /d/p11\n"), std::string::npos) << summary->details;
}

TEST(BatchSummaryTest, AnErrorThatStoppedTheDropComesFirst) {
    TBatchResult result = Packed({"/d/a"});
    result.error = "CAB32.DLL is missing";
    result.stoppedAt = "/d/b";
    result.notAttempted = {"/d/c"};
    auto summary = SummarizeBatch(result);
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->problem);
    EXPECT_EQ(summary->text, "CAB32.DLL is missing");
    EXPECT_EQ(summary->details, "Packing stopped at /d/b\nNot packed, skipped after the error:\n  /d/c\n");
}

}  // namespace
}  // namespace mizuru::app
