/*
 * Turns the record of one drop into the words of its message box: a short text, longer details and
 * a flag for a problem. SummarizeBatch picks one main story (an error, else a cancel, else
 * failures), then adds lines for folders and names not found, and returns nothing when no text
 * came of it. The helpers work in pairs that share ShownPaths: FailureReasons and PathList fill
 * the text up to that limit, FailureDetails and RestOfPathList put into the details what was left
 * out. Catalogue texts are converted to the locale's bytes before they are joined, so paths go in
 * unconverted.
 */
#include "app/BatchSummary.h"

#include <cstdio>
#include <vector>

#include <QCoreApplication>

#include "app/Language.h"

namespace mizuru::app {
namespace {

// A text of the catalogue, in the locale's character set like the paths it is joined with.
std::string Tr(const char* source) {
    return QCoreApplication::translate("BatchSummary", source).toLocal8Bit().toStdString();
}
// One whose words follow a number, %n.
std::string TrN(const char* source, std::size_t count) {
    // The count both replaces %n and lets the catalogue choose the plural form.
    return QCoreApplication::translate("BatchSummary", source, nullptr, static_cast<int>(count))
        .toLocal8Bit()
        .toStdString();
}

// Decimal and hexadecimal forms of one code: -1 gives "-1 (0xFFFFFFFF)". The longest result, for
// the lowest int32_t, is 24 characters, well within the buffer.
std::string CodeText(int32_t code) {
    char text[48];
    std::snprintf(text, sizeof text, "%d (0x%X)", code, static_cast<unsigned>(code));
    return text;
}

// The library's message split at its first line: the reason the box gives, and the rest.
std::pair<std::string, std::string> SplitReason(const std::string& message) {
    // "a \r\nb\r\n" gives "a" and "b". A message that begins with a line break gives an empty
    // reason, which callers must handle, and its words end up in the rest.
    std::string reason = message;
    std::string rest;
    if (std::size_t end = message.find('\n'); end != std::string::npos) {
        reason = message.substr(0, end);
        rest = message.substr(end + 1);
    }
    while (!reason.empty() && (reason.back() == '\r' || reason.back() == ' ')) reason.pop_back();
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.pop_back();
    return {reason, rest};
}

// Puts four spaces before each line, so "a\nb" becomes "    a\n    b\n". SplitReason has already
// cut the trailing line breaks; one left there would add a line of blanks.
std::string Indented(const std::string& text) {
    std::string lines = "    ";
    for (char c : text) {
        lines += c;
        if (c == '\n') lines += "    ";
    }
    return lines + "\n";
}

// The first failures with their reasons, for the box's text.
std::string FailureReasons(const std::vector<TPackFailure>& failures) {
    std::string lines;
    for (std::size_t i = 0; i < failures.size() && i < ShownPaths; ++i) {
        const auto& [reason, rest] = SplitReason(failures[i].message);
        // An empty reason is replaced by a sentence holding the result code, so a failure without
        // a message still says something under its path.
        lines += failures[i].path + "\n  " +
                 (reason.empty() ? QCoreApplication::translate("BatchSummary",
                                                               "the library reported failure %1")
                                       .arg(QString::fromLatin1(CodeText(failures[i].result)))
                                       .toLocal8Bit()
                                       .toStdString()
                                 : reason) +
                 "\n";
    }
    // With 12 failures the loop names 10 and this line counts the other 2.
    if (failures.size() > ShownPaths) {
        lines += "  " +
                 TrN(QT_TRANSLATE_N_NOOP("BatchSummary", "... and %n more (see details)"),
                     failures.size() - ShownPaths) +
                 "\n";
    }
    return lines;
}

// What the text leaves out of the failures: every result code, the lines of a library message
// after its first, and the failures after the first ones in full.
std::string FailureDetails(const std::vector<TPackFailure>& failures) {
    std::string lines;
    for (std::size_t i = 0; i < failures.size(); ++i) {
        const auto& [reason, rest] = SplitReason(failures[i].message);
        lines += failures[i].path + "\n  " + Tr(QT_TRANSLATE_NOOP("BatchSummary", "result")) + " " +
                 CodeText(failures[i].result);
        // The text already gives the reasons of the first ShownPaths failures, so the reason is
        // repeated here from index 10 on. Below that index the entry has the code and any further
        // message lines.
        if (i >= ShownPaths && !reason.empty()) lines += ": " + reason;
        lines += "\n";
        if (!rest.empty()) lines += Indented(rest);
    }
    return lines;
}

// "Heading:" and the first paths indented below it; "Heading: none" for an empty list.
std::string PathList(const char* heading, const std::vector<std::string>& paths) {
    // The heading comes in as the untranslated source text, marked for the catalogue where it is
    // passed, and is looked up here.
    if (paths.empty())
        return Tr(heading) + ": " + Tr(QT_TRANSLATE_NOOP("BatchSummary", "none")) + "\n";
    std::string lines = Tr(heading) + ":\n";
    for (std::size_t i = 0; i < paths.size() && i < ShownPaths; ++i)
        lines += "  " + paths[i] + "\n";
    if (paths.size() > ShownPaths) {
        lines += "  " +
                 TrN(QT_TRANSLATE_N_NOOP("BatchSummary", "... and %n more (see details)"),
                     paths.size() - ShownPaths) +
                 "\n";
    }
    return lines;
}

// The paths a PathList leaves out, under the same heading; nothing when it names them all.
std::string RestOfPathList(const char* heading, const std::vector<std::string>& paths) {
    if (paths.size() <= ShownPaths) return "";
    std::string lines =
        Tr(heading) + " " + Tr(QT_TRANSLATE_NOOP("BatchSummary", "(continued)")) + ":\n";
    // Starts at the index where PathList stops, so with 12 paths the last two appear here and none
    // is named twice.
    for (std::size_t i = ShownPaths; i < paths.size(); ++i) lines += "  " + paths[i] + "\n";
    return lines;
}

// One line: "Heading: a, b, c".
std::string OneLine(const char* heading, const std::vector<std::string>& paths) {
    // Puts no limit on the number of paths, unlike PathList. An empty list would leave a bare
    // heading, so callers check for that first.
    std::string line = Tr(heading) + ": ";
    for (std::size_t i = 0; i < paths.size(); ++i) line += (i ? ", " : "") + paths[i];
    return line;
}

// Keeps one blank line between paragraphs whether or not the text so far ends its last line: "a\n"
// gets one more line break, "a" gets two. An empty paragraph adds nothing, and the first one gets
// no gap before it.
void AddParagraph(std::string& text, const std::string& paragraph) {
    if (paragraph.empty()) return;
    if (!text.empty()) text += text.back() == '\n' ? "\n" : "\n\n";
    text += paragraph;
}

}  // namespace

std::optional<TBatchSummary> SummarizeBatch(const TBatchResult& result) {
    TBatchSummary summary;
    summary.problem = result.error || !result.failures.empty();

    // PackEachFile leaves its loop on either an error or a cancel, so the two do not meet in one
    // result. Failures can come with both, which is why each of these branches reports them too.
    if (result.error) {
        summary.text = TranslatedMessage(*result.error).toLocal8Bit().toStdString();
        AddParagraph(summary.text, Tr(QT_TRANSLATE_NOOP("BatchSummary", "Packing stopped at")) +
                                       " " + result.stoppedAt);
        // The text names just the path where packing stopped, so the paths after it are listed
        // here in full, without the ShownPaths limit.
        if (!result.notAttempted.empty())
            summary.details =
                Tr(QT_TRANSLATE_NOOP("BatchSummary", "Not packed, skipped after the error")) +
                ":\n";
        for (const auto& path : result.notAttempted) summary.details += "  " + path + "\n";
        if (!result.failures.empty()) {
            AddParagraph(summary.text, Tr(QT_TRANSLATE_NOOP(
                                           "BatchSummary",
                                           "Earlier files of this drop were not packed either:")) +
                                           "\n" + FailureReasons(result.failures));
            AddParagraph(summary.details, FailureDetails(result.failures));
        }
    } else if (result.cancelled) {
        // Made into a list of one or none so that PathList can print it; a cancel between two
        // files then reads "Cancelled: none".
        std::vector<std::string> cancelled;
        if (!result.cancelledPath.empty()) cancelled.push_back(result.cancelledPath);
        summary.text = Tr(QT_TRANSLATE_NOOP("BatchSummary", "Packing was cancelled.")) + "\n\n" +
                       PathList(QT_TRANSLATE_NOOP("BatchSummary", "Packed"), result.packed) +
                       PathList(QT_TRANSLATE_NOOP("BatchSummary", "Cancelled"), cancelled) +
                       PathList(QT_TRANSLATE_NOOP("BatchSummary", "Skipped"), result.skipped);
        // "Cancelled" needs no continuation, as it holds one path at most.
        summary.details =
            RestOfPathList(QT_TRANSLATE_NOOP("BatchSummary", "Packed"), result.packed) +
            RestOfPathList(QT_TRANSLATE_NOOP("BatchSummary", "Skipped"), result.skipped);
        if (!result.failures.empty()) {
            AddParagraph(summary.text, Tr(QT_TRANSLATE_NOOP("BatchSummary", "Not packed:")) + "\n" +
                                           FailureReasons(result.failures));
            AddParagraph(summary.details, FailureDetails(result.failures));
        }
    } else if (!result.failures.empty()) {
        summary.text = TrN(QT_TRANSLATE_N_NOOP("BatchSummary", "%n file(s) could not be packed:"),
                           result.failures.size()) +
                       "\n" + FailureReasons(result.failures);
        // Files that were packed are not mentioned in this case, neither in the text nor in the
        // details.
        summary.details = FailureDetails(result.failures);
    }

    // What the listing found nothing for: one line each, whatever else the box says.
    if (!result.folders.empty())
        AddParagraph(
            summary.text,
            OneLine(QT_TRANSLATE_NOOP("BatchSummary", "Folders are not packed"), result.folders));
    if (!result.notFound.empty())
        AddParagraph(summary.text,
                     OneLine(QT_TRANSLATE_NOOP("BatchSummary", "Not found, nothing packed"),
                             result.notFound));

    // Each branch above writes some text, so an empty one means no error, cancel, failure, folder
    // or missing name.
    if (summary.text.empty()) return std::nullopt;
    return summary;
}

}  // namespace mizuru::app
