#include "app/BatchSummary.h"

#include <cstdio>
#include <vector>

namespace mizuru::app {
namespace {

// The box lists this many paths of a kind; the details list them all.
constexpr std::size_t ShownPaths = 10;

std::string CodeText(int32_t code) {
    char text[48];
    std::snprintf(text, sizeof text, "%d (0x%X)", code, static_cast<unsigned>(code));
    return text;
}

std::string FailureLines(const std::vector<TPackFailure>& failures) {
    std::string lines;
    for (const auto& failure : failures) {
        lines += failure.path + "\n  result " + CodeText(failure.result);
        if (!failure.message.empty()) lines += ": " + failure.message;
        lines += "\n";
    }
    return lines;
}

// "Heading:" and the paths indented below it; "Heading: none" for an empty list.
std::string PathList(const std::string& heading, const std::vector<std::string>& paths,
                     std::size_t limit = SIZE_MAX) {
    if (paths.empty()) return heading + ": none\n";
    std::string lines = heading + ":\n";
    for (std::size_t i = 0; i < paths.size() && i < limit; ++i) lines += "  " + paths[i] + "\n";
    if (paths.size() > limit)
        lines += "  ... and " + std::to_string(paths.size() - limit) + " more (see details)\n";
    return lines;
}

// One line: "Heading: a, b, c".
std::string OneLine(const std::string& heading, const std::vector<std::string>& paths) {
    std::string line = heading + ": ";
    for (std::size_t i = 0; i < paths.size(); ++i) line += (i ? ", " : "") + paths[i];
    return line;
}

void AddParagraph(std::string& text, const std::string& paragraph) {
    if (paragraph.empty()) return;
    if (!text.empty()) text += text.back() == '\n' ? "\n" : "\n\n";
    text += paragraph;
}

std::vector<std::string> FailedPaths(const TBatchResult& result) {
    std::vector<std::string> paths;
    for (const auto& failure : result.failures) paths.push_back(failure.path);
    return paths;
}

}  // namespace

std::optional<TBatchSummary> SummarizeBatch(const TBatchResult& result) {
    TBatchSummary summary;
    summary.problem = result.error || !result.failures.empty();

    if (result.error) {
        summary.text = *result.error;
        summary.details = "Packing stopped at " + result.stoppedAt + "\n";
        if (!result.notAttempted.empty()) {
            summary.details += "Not packed, skipped after the error:\n";
            for (const auto& path : result.notAttempted) summary.details += "  " + path + "\n";
        }
        if (!result.failures.empty()) {
            AddParagraph(summary.text,
                         "Earlier files of this drop were not packed either (see details).");
            summary.details +=
                "The library reported a failure for:\n" + FailureLines(result.failures);
        }
    } else if (result.cancelled) {
        std::vector<std::string> cancelled;
        if (!result.cancelledPath.empty()) cancelled.push_back(result.cancelledPath);
        summary.text =
            "Packing was cancelled.\n\n" + PathList("Packed", result.packed, ShownPaths) +
            PathList("Cancelled", cancelled) + PathList("Skipped", result.skipped, ShownPaths);
        summary.details = PathList("Packed", result.packed) + PathList("Skipped", result.skipped);
        if (!result.failures.empty()) {
            AddParagraph(summary.text,
                         PathList("Not packed (see details)", FailedPaths(result), ShownPaths));
            summary.details +=
                "The library reported a failure for:\n" + FailureLines(result.failures);
        }
    } else if (!result.failures.empty()) {
        summary.text = result.failures.size() == 1 ? "This file was not packed:\n"
                                                   : "These files were not packed:\n";
        for (const auto& failure : result.failures) summary.text += failure.path + "\n";
        summary.details = FailureLines(result.failures);
    }

    // What the listing found nothing for: one line each, whatever else the box says.
    if (!result.folders.empty())
        AddParagraph(summary.text, OneLine("Folders are not packed", result.folders));
    if (!result.notFound.empty())
        AddParagraph(summary.text, OneLine("Not found, nothing packed", result.notFound));

    if (summary.text.empty()) return std::nullopt;
    return summary;
}

}  // namespace mizuru::app
