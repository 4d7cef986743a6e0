// The summary box of a drop: said only when there is something to say, a problem only when a
// file was not packed for a reason of its own, why in the text, and in the details only what the
// text leaves out.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/BatchSummary.h"

namespace mizuru::app {
namespace {

// A batch with nothing but packed files; a test then fills in just the fields it is about.
TBatchResult Packed(std::vector<std::string> paths) {
    TBatchResult result;
    result.packed = std::move(paths);
    return result;
}

// An empty batch is as silent as a fully successful one: both give no summary at all, not one with
// an empty text.
TEST(BatchSummaryTest, NothingToSayWhenEverythingWasPacked) {
    EXPECT_FALSE(SummarizeBatch(Packed({"/d/a", "/d/b"})).has_value());
    EXPECT_FALSE(SummarizeBatch(TBatchResult{}).has_value());
}

// Names of one kind are joined by commas, and a blank line parts the two kinds. The packed file is
// not mentioned, as this drop was not cancelled.
TEST(BatchSummaryTest, FoldersAndMissingNamesAreOneLineEachAndNoProblem) {
    TBatchResult result = Packed({"/d/a"});
    result.folders = {"/d/photos", "/d/music"};
    result.notFound = {"/d/gone.txt"};
    auto summary = SummarizeBatch(result);
    ASSERT_TRUE(summary);
    EXPECT_FALSE(summary->problem);
    EXPECT_EQ(summary->text, "Folders are not packed: /d/photos, /d/music\n\nNot found, nothing packed: /d/gone.txt");
}

// The first line of a library's output is the reason in the text, and its further lines go to the
// details under the result code. A library that gave no output has its code stand in as the
// reason. Codes appear in decimal and hex: 32793 is 32768 + 25, so 0x8019.
TEST(BatchSummaryTest, FailuresSayWhyAndKeepTheFolderLine) {
    TBatchResult result;
    result.failures = {{"/d/a", 32793, "disk full\nwhile writing /d/a.cab"}, {"/d/b", 2, ""}};
    result.folders = {"/d/photos"};
    auto summary = SummarizeBatch(result);
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->problem);
    EXPECT_EQ(summary->text,
              "These 2 files could not be packed:\n/d/a\n  disk full\n/d/b\n  the library reported failure 2 (0x2)\n"
              "\nFolders are not packed: /d/photos");
    EXPECT_EQ(summary->details, "/d/a\n  result 32793 (0x8019)\n    while writing /d/a.cab\n/d/b\n  result 2 (0x2)\n");
}

// Of twelve failures, f0 to f9 fill the text's ten places, which leaves f10 and f11 to be counted
// as "2 more".
TEST(BatchSummaryTest, TheFirstFailuresAreInTheTextAndTheRestInTheDetails) {
    TBatchResult result;
    for (int i = 0; i < 12; ++i)
        result.failures.push_back({"/d/f" + std::to_string(i), 1, "reason " + std::to_string(i)});
    auto summary = SummarizeBatch(result);
    ASSERT_TRUE(summary);
    EXPECT_NE(summary->text.find("/d/f9\n  reason 9\n  ... and 2 more (see details)\n"), std::string::npos)
        << summary->text;
    EXPECT_EQ(summary->text.find("/d/f10"), std::string::npos) << summary->text;
    // A failure missing from the text has its reason in the details, on the same line as the code.
    EXPECT_NE(summary->details.find("/d/f11\n  result 1 (0x1): reason 11\n"), std::string::npos) << summary->details;
    // The tenth failure's reason was already given in the text, so the details must not say it
    // again.
    EXPECT_EQ(summary->details.find("reason 9"), std::string::npos) << summary->details;
}

// A cancel alone is no problem, yet it always accounts for three groups, with "none" for an empty
// one. The limit of ten holds for packed files too.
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
    // Only the two the text leaves out.
    EXPECT_EQ(summary->details, "Packed (continued):\n  /d/p10\n  /d/p11\n");
}

// With every list short enough for the text, the details are empty, without even a heading.
TEST(BatchSummaryTest, ACancelWithShortListsHasNoDetails) {
    TBatchResult result = Packed({"/d/a"});
    result.cancelled = true;
    result.cancelledPath = "/d/b";
    result.skipped = {"/d/c"};
    auto summary = SummarizeBatch(result);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->text, "Packing was cancelled.\n\nPacked:\n  /d/a\nCancelled:\n  /d/b\nSkipped:\n  /d/c\n");
    EXPECT_EQ(summary->details, "");
}

// The error opens the text and the file where packing stopped follows. Files not attempted are
// named in the details alone, and the packed one nowhere.
TEST(BatchSummaryTest, AnErrorThatStoppedTheDropComesFirst) {
    TBatchResult result = Packed({"/d/a"});
    result.error = "the cabinet library is missing";
    result.stoppedAt = "/d/b";
    result.notAttempted = {"/d/c"};
    auto summary = SummarizeBatch(result);
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->problem);
    EXPECT_EQ(summary->text, "the cabinet library is missing\n\nPacking stopped at /d/b");
    EXPECT_EQ(summary->details, "Not packed, skipped after the error:\n  /d/c\n");
}

}  // namespace
}  // namespace mizuru::app
