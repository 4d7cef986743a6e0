// The one box that tells the user what became of a drop, when there is something to tell:
// failures with their reasons and the error that stopped a drop, a cancel (what was packed,
// cancelled and skipped), folders and names for which nothing was found. The texts are the
// window's catalogue's (context "BatchSummary"); paths keep their bytes.
#pragma once

#include <optional>
#include <string>

#include "app/BatchPacking.h"

namespace mizuru::app {

struct TBatchSummary {
    bool problem = false;  // shown as an error: a file was not packed for a reason of its own
    std::string text;      // what the box says: what happened and why, the first paths of a kind
    std::string details;   // only what the text leaves out: result codes, longer library
                           // messages, the paths beyond the first ones
};

// Nothing when every dropped path was packed.
std::optional<TBatchSummary> SummarizeBatch(const TBatchResult& result);

// How many paths of a kind the box's text names; the details name the rest.
inline constexpr std::size_t ShownPaths = 10;

}  // namespace mizuru::app
