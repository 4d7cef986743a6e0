// The one box that tells the user what became of a drop, when there is something to tell:
// failures and the error that stopped a drop, a cancel (what was packed, cancelled and
// skipped), folders and names for which nothing was found. Free of Qt.
#pragma once

#include <optional>
#include <string>

#include "app/BatchPacking.h"

namespace mizuru::app {

struct TBatchSummary {
    bool problem = false;  // shown as an error: a file was not packed for a reason of its own
    std::string text;      // what the box says
    std::string details;   // the longer account behind it (library messages, every path)
};

// Nothing when every dropped path was packed.
std::optional<TBatchSummary> SummarizeBatch(const TBatchResult& result);

}  // namespace mizuru::app
